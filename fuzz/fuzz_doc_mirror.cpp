// Answers of WaitDoc.aspx and ListDoc.aspx through the document folder mirror: whatever the server
// names, folders and files are made, fetched and removed only inside the mirror's own folder.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/log_sink.h"
#include "platform/locations.h"
#include "printtool/files/doc_mirror.h"

namespace fs = std::filesystem;

namespace {

struct Canned final : qor::print::MirrorTransport {
  std::string root, waitDoc, listDoc;
  int send(const std::string& url, const std::string&, std::string& response) override {
    response = url.find("WaitDoc") != std::string::npos ? waitDoc : listDoc;
    return 0;
  }
  int download(const std::string& url, const std::string& path) override {
    // Every file the mirror fetches lies below its folder, without a step back up.
    if (path.compare(0, root.size() + 1, root + "/") != 0 || path.find("/../") != std::string::npos ||
        path.find("/./") != std::string::npos)
      __builtin_trap();
    return qor::writeWholeFile(path, url) ? 0 : 1;
  }
};

struct World {
  std::string base;
  World() {
    char pattern[] = "/tmp/fuzz_doc_mirror.XXXXXX";
    base = mkdtemp(pattern);
  }
  ~World() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

size_t entries(const std::string& folder) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  std::string input(reinterpret_cast<const char*>(data), size);
  auto cut = input.find('\n');
  Canned transport;
  transport.root = world.base + "/doc";
  transport.waitDoc = input.substr(0, cut);
  transport.listDoc = cut == std::string::npos ? std::string() : input.substr(cut + 1);
  std::error_code ec;
  fs::remove_all(transport.root, ec);
  qor::writeWholeFile(world.base + "/bystander.txt", "keep");
  qor::NullLogSink log;
  qor::print::DocMirror mirror(log, transport,
                               {transport.root, "http://127.0.0.1:9/papyra/", "A1,B2", world.base + "/doc"});
  mirror.pass();
  mirror.pass();
  std::string kept;
  if (entries(world.base) > 2 || !qor::readWholeFile(world.base + "/bystander.txt", kept) || kept != "keep")
    __builtin_trap();
  return 0;
}
