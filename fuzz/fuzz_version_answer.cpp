// The version page's answer comes from the server: whatever it holds, the names it gives stay inside
// the version folder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string check = "http://h/zq/version/tools/QorPrint/chk_curver.aspx";
  const auto answer = qor::update::readVersionAnswer(text, check);
  const std::string folder = "http://h/zq/version/tools/QorPrint/";
  auto inside = [&](const std::string& url) {
    const std::string name = url.substr(folder.size());
    return url.compare(0, folder.size(), folder) == 0 && qor::update::acceptableDownloadName(name);
  };
  if (answer.newer && !inside(answer.downloadUrl)) __builtin_trap();
  for (const auto& f : answer.fragments)
    if (!inside(f.url)) __builtin_trap();
  return 0;
}
