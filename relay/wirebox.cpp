#include "relay/wirebox.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/relay_file.h"
#include "platform/xml_check.h"
#include "platform/xml_escape.h"
#include "relay/http_post.h"
#include "relay/utf8cvt.h"

namespace qor::relay {

namespace {

constexpr uint32_t kFailureBase = 0x80000000u;
constexpr uint32_t kStepUnit = 0x1000000u;

// A failure of one step, carrying the engine's own description when it gave one.
struct StepFailure {
  Step step;
  long httpStatus = 0;
  std::string text;
};

std::string escapeAttribute(std::string_view text) {
  return xmlEscaped(text);
}

std::string runExchange(const std::string& url, const std::string& request, const ExchangeOptions& options) {
  std::string urlError;
  const std::optional<Url> target = parseUrl(url, urlError);
  if (!target) throw StepFailure{Step::Open, 0, urlError};

  if (!isWellFormedXml(request)) throw StepFailure{Step::NotWellFormed, 0, std::string(texts::kDefaultError)};

  PostOptions postOptions;
  postOptions.connectTimeoutMs = options.connectTimeoutMs;
  PostResult r = post(*target, "text/xml", request, postOptions);
  if (!r.completed)
    throw StepFailure{Step::Send, r.status, r.error.empty() ? std::string(texts::kDefaultError) : r.error};
  if (r.status != 200) throw StepFailure{Step::StatusNot200, r.status, std::string(texts::kDefaultError)};

  // The page's answer as text: a byte-order mark is not part of it, and bytes that are not UTF-8
  // become replacement characters rather than losing the whole answer.
  std::string_view view(r.body);
  if (view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
  return sanitizeUtf8(view);
}

}  // namespace

uint32_t failureCode(Step step, long httpStatus) {
  const uint32_t status = httpStatus > 0 && httpStatus < 0x1000000 ? static_cast<uint32_t>(httpStatus) : 0;
  return kFailureBase + static_cast<uint32_t>(step) * kStepUnit + status;
}

std::string failureAnswer(uint32_t code, std::string_view errorText) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(code));
  return "<RESPONSE hresult='" + std::string(hex) + "' result='" + escapeAttribute(errorText) + "'/>";
}

bool isWellFormedXml(std::string_view text) {
  return qor::isWellFormedXml(text);
}

std::optional<std::string> decodeRequest(std::string_view fileBytes) {
  std::u16string text;
  try {
    text = utf8cvt::decode(relay_file::text(fileBytes));
  } catch (const utf_error&) {
    return std::nullopt;
  }
  return utf16ToUtf8(text);
}

std::string encodeAnswer(std::string_view answerUtf8) {
  return relay_file::image(answerUtf8);
}

std::string exchange(const std::string& url, const std::string& request, const ExchangeOptions& options) {
  try {
    return runExchange(url, request, options);
  } catch (const StepFailure& f) {
    return failureAnswer(failureCode(f.step, f.httpStatus), f.text);
  } catch (...) {
    return failureAnswer(failureCode(Step::Unexpected, 0), texts::kUnknownError);
  }
}

bool writeAnswerFile(const std::string& path, std::string_view answerUtf8) {
  // The tool may read the file the moment it gives up waiting; a rename shows it the old request or
  // the whole answer, never a part.
  const std::string staging = path + ".wbx" + std::to_string(::getpid());
  if (!writeWholeFile(staging, encodeAnswer(answerUtf8))) {
    ::unlink(staging.c_str());
    return writeWholeFile(path, encodeAnswer(answerUtf8));
  }
  if (::rename(staging.c_str(), path.c_str()) != 0) {
    ::unlink(staging.c_str());
    return writeWholeFile(path, encodeAnswer(answerUtf8));
  }
  return true;
}

int runWirebox(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string url = argv[1];
  const std::string path = argv[2];
  // A server that drops the line mid-request must end in an answer, not in a signal.
  std::signal(SIGPIPE, SIG_IGN);

  std::string answer;
  std::string bytes;
  std::optional<std::string> request;
  if (fileExists(path) && readWholeFile(path, bytes)) request = decodeRequest(bytes);
  if (!request)
    answer = std::string(texts::kRequestLoadFail);
  else
    answer = exchange(url, *request);

  return writeAnswerFile(path, answer) ? 0 : 1;
}

}  // namespace qor::relay
