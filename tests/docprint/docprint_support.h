#pragma once
// What the document printing tests share: a log that keeps every line, the request client as the
// printer's download and report channel, and a profile in a temporary folder.
#include <mutex>
#include <string>
#include <vector>

#include "common/log_sink.h"
#include "common/request_client.h"
#include "printtool/printing/doc_print.h"

namespace qor::test {

class KeptLog final : public LogSink {
 public:
  void log(std::string_view text, bool) override {
    std::lock_guard<std::mutex> lock(linesMutex_);
    lines_.emplace_back(text);
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(linesMutex_);
    return lines_;
  }
  bool has(const std::string& line) {
    for (const std::string& l : lines())
      if (l == line) return true;
    return false;
  }
  bool contains(const std::string& part) {
    for (const std::string& l : lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::string all() {
    std::string out;
    for (const std::string& l : lines()) out += l + "\n";
    return out;
  }

 private:
  std::mutex linesMutex_;
  std::vector<std::string> lines_;
};

// The local files the printer logged downloading to ("aspx::<address> to <path>."), in order.
inline std::vector<std::string> downloadedFiles(KeptLog& log) {
  std::vector<std::string> out;
  for (const std::string& line : log.lines()) {
    const size_t to = line.find(" to ");
    if (line.rfind("aspx::", 0) != 0 || to == std::string::npos) continue;
    out.push_back(line.substr(to + 4, line.size() - to - 5));
  }
  return out;
}

// The request client as the job's channel to the document system.
class ClientChannel final : public print::ServerExchange, public print::FileFetcher {
 public:
  explicit ClientChannel(LogSink& log) : client_(log) {}
  int send(const std::string& url, const std::string& request, std::string& response) override {
    return client_.send(url, request, response);
  }
  int download(const std::string& url, const std::string& path) override { return client_.download(url, path); }

 private:
  RequestClient client_;
};

}  // namespace qor::test
