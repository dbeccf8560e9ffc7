#include "relay/wirebox.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <pugixml.hpp>

#include "platform/codepage.h"
#include "platform/locations.h"
#include "relay/utf8cvt.h"

namespace qor::relay {

namespace {

constexpr uint32_t kFailureBase = 0x80000000u;
constexpr uint32_t kStepUnit = 0x1000000u;

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// A failure of one step, carrying the engine's own description when it gave one.
struct StepFailure {
  Step step;
  long httpStatus = 0;
  std::string text;
};

std::string escapeAttribute(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

size_t collectBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::string describe(CURLcode code, const char* errorBuffer) {
  if (errorBuffer && *errorBuffer) return errorBuffer;
  if (code != CURLE_OK) return curl_easy_strerror(code);
  return std::string(texts::kDefaultError);
}

std::string runExchange(const std::string& url, const std::string& request, const ExchangeOptions& options) {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) throw StepFailure{Step::CreateRequest, 0, std::string(texts::kDefaultError)};

  {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed) throw StepFailure{Step::Open, 0, std::string(texts::kDefaultError)};
    if (CURLUcode uc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); uc != CURLUE_OK)
      throw StepFailure{Step::Open, 0, curl_url_strerror(uc)};
    char* scheme = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
      throw StepFailure{Step::Open, 0, std::string(texts::kDefaultError)};
    const std::string s = asciiLower(scheme);
    curl_free(scheme);
    if (s != "http" && s != "https") throw StepFailure{Step::Open, 0, "Unsupported protocol"};
  }

  std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, "Content-Type: text/xml"));
  if (!headers) throw StepFailure{Step::SetHeader, 0, std::string(texts::kDefaultError)};

  if (!isWellFormedXml(request)) throw StepFailure{Step::NotWellFormed, 0, std::string(texts::kDefaultError)};

  char errorBuffer[CURL_ERROR_SIZE] = {};
  std::string body;
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  if (options.connectTimeoutMs > 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);

  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  const CURLcode statusRc = curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK) throw StepFailure{Step::Send, statusRc == CURLE_OK ? status : 0, describe(rc, errorBuffer)};
  if (statusRc != CURLE_OK) throw StepFailure{Step::ReadStatus, 0, describe(statusRc, nullptr)};
  if (status != 200) throw StepFailure{Step::StatusNot200, status, std::string(texts::kDefaultError)};

  // The page's answer as text: a byte-order mark is not part of it, and bytes that are not UTF-8
  // become replacement characters rather than losing the whole answer.
  std::string_view view(body);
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
  pugi::xml_document doc;
  const auto parsed = doc.load_buffer(text.data(), text.size(),
                                      pugi::parse_default | pugi::parse_fragment | pugi::parse_declaration |
                                          pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype,
                                      pugi::encoding_utf8);
  if (!parsed) return false;
  int elements = 0;
  for (pugi::xml_node n : doc.children()) {
    if (n.type() == pugi::node_element) ++elements;
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) return false;
  }
  return elements == 1;
}

std::optional<std::string> decodeRequest(std::string_view fileBytes) {
  if (size_t zero = fileBytes.find('\0'); zero != std::string_view::npos) fileBytes = fileBytes.substr(0, zero);
  std::u16string text;
  try {
    text = utf8cvt::decode(fileBytes);
  } catch (const utf_error&) {
    return std::nullopt;
  }
  if (!text.empty() && (text.front() == u'\uFEFF' || text.front() == u'\uFFFE')) text.erase(0, 1);
  return utf16ToUtf8(text);
}

std::string encodeAnswer(std::string_view answerUtf8) {
  std::string image("\xEF\xBB\xBF");
  image.append(answerUtf8);
  image.push_back('\0');
  return image;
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
  curl_global_init(CURL_GLOBAL_DEFAULT);

  std::string answer;
  std::string bytes;
  std::optional<std::string> request;
  if (fileExists(path) && readWholeFile(path, bytes)) request = decodeRequest(bytes);
  if (!request)
    answer = std::string(texts::kRequestLoadFail);
  else
    answer = exchange(url, *request);

  const bool written = writeAnswerFile(path, answer);
  curl_global_cleanup();
  return written ? 0 : 1;
}

}  // namespace qor::relay
