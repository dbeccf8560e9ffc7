// The light tree reader on any bytes: it must build a tree without crashing or hanging, and a walk of
// the whole tree must end.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/xml_light.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  qor::XmlLightTree tree;
  tree.load(text);
  // Every node but the top one starts at a '<'.
  if (tree.size() > static_cast<size_t>(std::count(text.begin(), text.end(), '<')) + 1) std::abort();

  std::string value;
  size_t visited = 0;
  // Depth first over element children: down while there is a child, else along to the next sibling of the
  // same name, else up.
  bool down = true;
  while (visited < 2 * tree.size() + 2) {
    ++visited;
    tree.getText(value);
    tree.getAttribute("returnValue", value);
    tree.getAttribute("", value);
    tree.comments();
    if (down && tree.toChild()) continue;
    std::string name(tree.name());
    if (tree.toNext(name)) {
      down = true;
      continue;
    }
    if (!tree.toParent()) break;
    down = false;
  }
  tree.toTop();
  tree.toChild("RESPONSE") && tree.toChild("MESSAGE") && tree.getText(value);
  return 0;
}
