#pragma once
// Wirebox: one XML POST on a tool's behalf, in a process of its own. The request comes from the
// exchange file and the answer goes back into the same file; the tool judges the run by the file only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qor::relay {

namespace texts {
inline constexpr std::string_view kRequestLoadFail = "<RESPONSE hresult='S_FAIL' result='REQUEST_XML_LOAD_FAIL'/>";
inline constexpr std::string_view kDefaultError = "Error processing the send request/response";
inline constexpr std::string_view kUnknownError = "Unknown error processing the send request/response";
}  // namespace texts

// The operation of the exchange that failed; it goes into the failure code.
enum class Step : uint32_t {
  Unexpected = 1,      // anything that is not a failure of the HTTP engine
  CreateRequest = 2,   // the transfer handle could not be had
  Open = 3,            // the URL is unusable
  SetHeader = 4,       // Content-Type
  CreateDocument = 5,  // the document for the body
  LoadDocument = 6,    // the parse call itself failed
  NotWellFormed = 7,   // the request text is not well-formed XML
  Send = 8,            // the transfer failed
  ReadStatus = 9,
  StatusNot200 = 10,
  ReadResponse = 11,
};

// 0x80000000 + step x 0x1000000 + the HTTP status when one was received (0 otherwise).
uint32_t failureCode(Step step, long httpStatus);
// "<RESPONSE hresult='%lx' result='%s'/>", the text escaped so the answer stays well-formed XML.
std::string failureAnswer(uint32_t code, std::string_view errorText);

// True for a text the server can take as one XML document (exactly one root element, no stray text).
bool isWellFormedXml(std::string_view text);

// The exchange file's bytes -> the request text (UTF-8): the text ends at the first zero byte and a
// leading byte-order mark is dropped. Nothing when the bytes are not strict UTF-8.
std::optional<std::string> decodeRequest(std::string_view fileBytes);
// The file image of an answer: EF BB BF, the text in UTF-8, one zero byte.
std::string encodeAnswer(std::string_view answerUtf8);

struct ExchangeOptions {
  long connectTimeoutMs = 0;  // 0: the engine's default
};

// Posts the request and gives the answer text: the body on 200, the failure form otherwise.
std::string exchange(const std::string& url, const std::string& request, const ExchangeOptions& options = {});

// Replaces the exchange file by the answer without ever leaving a half-written answer under its name.
bool writeAnswerFile(const std::string& path, std::string_view answerUtf8);

// The whole run: argument 1 the page URL, argument 2 the exchange file. The exit code carries no result
// for the tool; it is 2 when there was no file to answer into.
int runWirebox(int argc, char** argv);

}  // namespace qor::relay
