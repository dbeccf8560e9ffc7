/*
 * Builds an extension-to-MIME-type map from mime.types text and asks the CUPS server over IPP
 * which document formats a print queue accepts, so a file's type can be checked against that list.
 * MimeTypes keeps a map for lookup by extension and a vector in file order for lookup by type.
 * systemMimeTypes fills one shared instance from the user's file, then the system file.
 * documentFormats resolves an empty printer name to the default or first queue before sending its
 * request, and formatAccepted matches a type against the returned list.
 */
#include "platform/file_types.h"

#include <cups/cups.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/codepage.h"

namespace qor::filetypes {
namespace {

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

void MimeTypes::parse(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // Everything from '#' on is dropped, so a comment may also follow entries on the same line.
    if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && blank(line[i])) ++i;
      size_t start = i;
      while (i < line.size() && !blank(line[i])) ++i;
      if (i > start) words.push_back(line.substr(start, i - start));
    }
    // A line with fewer than two words, or whose first word has no '/', is skipped. For example,
    // "text/plain txt text" maps both txt and text to text/plain.
    if (words.size() < 2 || words[0].find('/') == std::string_view::npos) continue;
    std::string type = asciiLower(words[0]);
    for (size_t w = 1; w < words.size(); ++w) {
      std::string ext = asciiLower(words[w]);
      if (ext.find('/') != std::string::npos) continue;
      // emplace leaves an existing key untouched, so an extension seen earlier keeps its first
      // type and is not added to order_ a second time.
      if (byExtension_.emplace(ext, type).second) order_.emplace_back(type, ext);
    }
  }
}

bool MimeTypes::loadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  parse(text.str());
  return true;
}

std::string MimeTypes::typeFor(std::string_view extension) const {
  if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  auto it = byExtension_.find(asciiLower(extension));
  return it == byExtension_.end() ? std::string() : it->second;
}

std::vector<std::string> MimeTypes::extensionsOf(std::string_view type) const {
  std::vector<std::string> out;
  std::string wanted = asciiLower(type);
  for (const auto& [t, e] : order_)
    if (t == wanted) out.push_back(e);
  return out;
}

const MimeTypes& systemMimeTypes() {
  static const MimeTypes database = [] {
    MimeTypes db;
    // Because the first type for an extension wins, reading ~/.mime.types before /etc/mime.types
    // lets the user's entries take precedence. A file that cannot be opened is skipped. The static
    // local runs this lambda only once.
    if (const char* home = std::getenv("HOME"); home && *home) db.loadFile(std::string(home) + "/.mime.types");
    db.loadFile("/etc/mime.types");
    return db;
  }();
  return database;
}

namespace {

struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
struct HttpCloser {
  void operator()(http_t* http) const { httpClose(http); }
};

}  // namespace

printers::Status documentFormats(std::string_view printer, std::vector<std::string>& out) {
  using printers::Outcome;
  out.clear();
  std::string queue(printer);
  if (queue.empty()) {
    if (printers::Status s = printers::defaultPrinter(queue); !s.ok()) return s;
    if (queue.empty()) {
      std::vector<printers::PrinterEntry> all;
      if (printers::Status s = printers::listPrinters(all); !s.ok()) return s;
      if (all.empty()) return {Outcome::NoSuchPrinter, "no printer"};
      queue = all.front().name;
    }
  }
  // A queue name with a NUL or of 1024 bytes or more is rejected before the URI is built from it.
  if (queue.find('\0') != std::string::npos || queue.size() >= 1024)
    return {Outcome::NoSuchPrinter, "printer name unusable"};
  // Connects to the configured CUPS server with a 5000 ms timeout, and HttpCloser closes the
  // connection on every return.
  std::unique_ptr<http_t, HttpCloser> http(
      httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 5000, nullptr));
  if (!http) return {Outcome::ServerDown, std::string("Get-Printer-Attributes: cannot connect to ") + cupsServer()};
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   queue.c_str());
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               "document-format-supported");
  std::unique_ptr<ipp_t, IppDeleter> answer(cupsDoRequest(http.get(), request, "/"));
  // Any status above IPP_STATUS_OK_EVENTS_COMPLETE counts as an error. A not-found status becomes
  // NoSuchPrinter and every other error becomes Failed.
  if (!answer || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
    const char* words = cupsLastErrorString();
    Outcome o = cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND ? Outcome::NoSuchPrinter : Outcome::Failed;
    return {o, std::string("Get-Printer-Attributes: ") + (words ? words : "unknown error")};
  }
  // A reply without the attribute leaves out empty and still reports success.
  if (ipp_attribute_t* a = ippFindAttribute(answer.get(), "document-format-supported", IPP_TAG_MIMETYPE)) {
    for (int i = 0; i < ippGetCount(a); ++i)
      if (const char* v = ippGetString(a, i, nullptr)) out.push_back(asciiLower(v));
  }
  return {};
}

bool formatAccepted(const std::vector<std::string>& formats, std::string_view type) {
  std::string t = asciiLower(type);
  size_t slash = t.find('/');
  if (t.empty() || slash == std::string::npos || t == "application/octet-stream") return false;
  std::string wildcard = t.substr(0, slash) + "/*";
  return std::any_of(formats.begin(), formats.end(), [&](const std::string& f) { return f == t || f == wildcard; });
}

}  // namespace qor::filetypes
