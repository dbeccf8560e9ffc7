// QorVersion FILE...: prints the FileVersion stamped into each file, as the file properties would.
#include <cstdio>

#include "platform/version_stamp.h"

int main(int argc, char** argv) {
  int failures = 0;
  for (int i = 1; i < argc; ++i) {
    auto v = qor::readFileVersion(argv[i]);
    if (v) {
      std::printf("%s\t%s\n", argv[i], v->c_str());
    } else {
      std::fprintf(stderr, "%s\tno version stamp\n", argv[i]);
      ++failures;
    }
  }
  return argc < 2 ? 2 : (failures ? 1 : 0);
}
