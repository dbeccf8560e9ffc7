/* An old document library: it opens and closes documents but knows nothing of printing. */
#include <stdint.h>

__attribute__((visibility("default"))) int DocFileOpen(const char* path, int32_t* handle) {
  (void)path;
  *handle = 1;
  return 0;
}
__attribute__((visibility("default"))) int DocFileClose(int32_t handle) {
  (void)handle;
  return 0;
}
