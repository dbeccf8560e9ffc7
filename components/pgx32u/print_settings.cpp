#include "components/pgx32u/print_settings.h"

#include <optional>

#include "components/pgx32u/pgx32u.h"
#include "platform/int_text.h"

namespace pgx {
namespace {

bool toInt(std::string_view s, int& out) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  std::optional<int> v = qor::wholeInt(s);
  if (v) out = *v;
  return v.has_value();
}

}  // namespace

int parseSettings(std::string_view text, PrintSettings& out, std::string& error) {
  out = PrintSettings{};
  error.clear();
  if (!text.starts_with("DRV:")) {
    // The bridge's printFile hands over just the printer's name.
    if (text.empty()) {
      error = "empty printer settings";
      return PGX_ERR_SETTINGS;
    }
    out.device = std::string(text);
    return PGX_OK;
  }
  // The three names may themselves hold commas and colons: each runs up to the next field's key.
  const std::string_view keys[] = {",DEV:", ",OUT:", ",CPY:"};
  std::string* names[] = {&out.driver, &out.device, &out.port};
  std::string_view rest = text.substr(4);
  for (int i = 0; i < 3; ++i) {
    size_t at = rest.find(keys[i]);
    if (at == std::string_view::npos) {
      error = "settings without " + std::string(keys[i].substr(1, keys[i].size() - 2));
      return PGX_ERR_SETTINGS;
    }
    *names[i] = std::string(rest.substr(0, at));
    rest = rest.substr(at + keys[i].size());
  }
  rest = std::string_view(text).substr(text.size() - rest.size() - 4);  // back to "CPY:..."
  struct Field {
    const char* key;
    int* value;
    bool required;
  } fields[] = {{"CPY", &out.dialogCopies, true}, {"FRM", &out.from, true},     {"TO", &out.to, true},
                {"DUP", &out.duplex, true},       {"CPM", &out.perSheet, true}, {"CPY", &out.jobCopies, true},
                {"PAPER", &out.paper, true},      {"COLOR", &out.color, false}};
  for (const Field& f : fields) {
    if (rest.empty()) {
      if (!f.required) break;
      error = std::string("settings without ") + f.key;
      return PGX_ERR_SETTINGS;
    }
    size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    size_t colon = item.find(':');
    if (colon == std::string_view::npos || item.substr(0, colon) != f.key) {
      error = std::string("settings field ") + f.key + " expected at \"" + std::string(item) + "\"";
      return PGX_ERR_SETTINGS;
    }
    if (!toInt(item.substr(colon + 1), *f.value)) {
      error =
          std::string("settings field ") + f.key + " is not a number: \"" + std::string(item.substr(colon + 1)) + "\"";
      return PGX_ERR_SETTINGS;
    }
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  if (!rest.empty()) {
    error = "unexpected settings after the last field: \"" + std::string(rest) + "\"";
    return PGX_ERR_SETTINGS;
  }
  if (out.dialogCopies < 0 || out.jobCopies < 0 || out.from < 0 || out.to < 0 || out.paper < 0 || out.perSheet < 0) {
    error = "negative value in the printer settings";
    return PGX_ERR_SETTINGS;
  }
  if (out.to > 0 && out.from > out.to) {
    error = "first page after the last page";
    return PGX_ERR_SETTINGS;
  }
  if (out.duplex < 0 || out.duplex > 3 || out.color < 0 || out.color > 2) {
    error = "duplex or colour value out of range";
    return PGX_ERR_SETTINGS;
  }
  return PGX_OK;
}

qor::printers::JobOptions jobOptions(const PrintSettings& s) {
  using namespace qor::printers;
  JobOptions o;
  // The job's own count wins; the dialog's count is what a user chose when the job gave none.
  o.copies = s.jobCopies > 0 ? s.jobCopies : (s.dialogCopies > 0 ? s.dialogCopies : 1);
  // First and last page are chosen while rendering (see pagesToPrint): the PDF filters apply
  // page-ranges after number-up, to sheets instead of document pages.
  // The values are those of the Windows device mode: 1 simplex, 2 long edge, 3 short edge.
  static const Sides sides[] = {Sides::Keep, Sides::OneSided, Sides::LongEdge, Sides::ShortEdge};
  o.sides = sides[s.duplex];
  o.numberUp = s.perSheet;
  o.paperSource = s.paper;
  static const ColorMode colors[] = {ColorMode::Keep, ColorMode::Monochrome, ColorMode::Color};
  o.color = colors[s.color];
  return o;
}

std::vector<int> pagesToPrint(const PrintSettings& s, const std::vector<int>& shown) {
  std::vector<int> out;
  const int from = s.from > 0 ? s.from : 1;
  const int to = s.to > 0 ? s.to : static_cast<int>(shown.size());
  for (int n = from; n <= to && n <= static_cast<int>(shown.size()); ++n) out.push_back(shown[n - 1]);
  return out;
}

}  // namespace pgx
