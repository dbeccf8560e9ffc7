/*
 * Sends one multipart/form-data POST over a libcurl easy handle: each FormPart becomes a MIME part
 * whose bytes come from memory or a file, the reply body collects in a local string, and the
 * outcome maps to a status. The caller's response changes only on HTTP 200.
 */
#include "common/form_post.h"

#include <curl/curl.h>

#include <memory>

#include "common/request_client.h"

namespace qor {
namespace {

struct EasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MimeFree {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

// Write callback: appends the chunk and returns its full size, since any other count makes libcurl
// abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

int postForm(const std::string& url, const std::vector<FormPart>& parts, std::string& response,
             const FormPostOptions& options) {
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return request_status::kOutOfMemory;
  CURL* h = easy.get();
  // Declared after the handle, so the MIME tree is freed first, before curl_easy_cleanup, on every
  // return.
  std::unique_ptr<curl_mime, MimeFree> mime(curl_mime_init(h));
  if (!mime) return request_status::kOutOfMemory;
  for (const auto& p : parts) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    curl_mime_name(part, p.name.c_str());
    if (!p.filePath.empty()) {
      if (curl_mime_filedata(part, p.filePath.c_str()) != CURLE_OK) return request_status::kFailed;
    } else {
      curl_mime_data(part, p.data.data(), p.data.size());
    }
    // filedata names the part after the file on disk; the caller's name is the one the server keeps.
    curl_mime_filename(part, p.fileName.empty() ? nullptr : p.fileName.c_str());
    if (!p.contentType.empty()) curl_mime_type(part, p.contentType.c_str());
  }
  std::string body;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
  // A timeout of 0 or less keeps libcurl's default of no overall limit.
  if (options.timeoutMs > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, options.timeoutMs);
  if (options.tolerant) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) return statusForCurlResult(rc);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Any other code, including 2xx such as 204, is returned as itself and the body is dropped.
  if (status != 200) return static_cast<int>(status);
  response = std::move(body);
  return 0;
}

}  // namespace qor
