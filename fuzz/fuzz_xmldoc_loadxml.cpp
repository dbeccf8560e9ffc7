// The document wrapper's loadXML on any bytes, then some navigation. A text it accepts must come back
// out through getXml as a text it accepts again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/xmldoc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  qor::XmlDoc doc;
  if (doc.loadXML(text) != qor::hr::S_OK) {
    if (doc.lastError() != "Error loadXML") std::abort();
    return 0;
  }
  std::string out;
  doc.getAttribute("returnValue", out);
  doc.getNodeName(out);

  static const char* const paths[] = {"/*",   "//*",          "*",  "//MESSAGE", "//text()",
                                      "//@*", "/*/*[last()]", "..", "//*[@*]"};
  const char* path = paths[size % (sizeof(paths) / sizeof(paths[0]))];
  if (qor::succeeded(doc.toChild(path))) {
    std::string name;
    for (int steps = 0; steps < 64; ++steps) {
      doc.getText(out);
      doc.getXml(out);
      doc.getNodeName(name);
      if (doc.toNext() != qor::hr::S_OK && doc.toChild("*") != qor::hr::S_OK) break;
    }
    doc.toParent();
    doc.setAttribute("TOKEN_STR", "t&<'\"");
    doc.addChild("ITEM");
    doc.setCData("]]><x>");
  }

  // What the wrapper writes, it reads again.
  if (doc.toChild("/*") != qor::hr::S_OK) std::abort();
  std::string xml;
  if (doc.getXml(xml) != qor::hr::S_OK) std::abort();
  qor::XmlDoc again;
  if (again.loadXML(xml) != qor::hr::S_OK) std::abort();
  return 0;
}
