#pragma once
// One multipart/form-data POST (a record and a file travelling together), on libcurl. Statuses as the
// request client's send(): 0 for HTTP 200 with the answer read, another HTTP status as itself, a
// negative fixed code for a transport failure.
#include <string>
#include <vector>

namespace qor {

struct FormPart {
  std::string name;
  std::string data;         // the part's bytes, unless filePath is set
  std::string filePath;     // the part's bytes come from this file
  std::string fileName;     // the file name the part carries ("" = none)
  std::string contentType;  // "" = libcurl's choice
};

struct FormPostOptions {
  bool tolerant = false;  // SSL_FOR_TEST: certificate problems are let through
  long connectTimeoutMs = 60000;
  long timeoutMs = 1200000;
};

int postForm(const std::string& url, const std::vector<FormPart>& parts, std::string& response,
             const FormPostOptions& options = {});

}  // namespace qor
