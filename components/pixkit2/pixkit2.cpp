// libPixkit2.so: the C functions the programs fetch by name.
#include "components/pixkit2/pixkit2.h"

#include <exception>
#include <string>

#include "components/pixkit2/image_print.h"

namespace {
// Each calling thread keeps its own text. The pointer that PixkitLastError returns stays valid
// until that thread's next Print call.
thread_local std::string lastError;
}

extern "C" __attribute__((visibility("default"))) int Print(void* owner, void* instance, const char* printer,
                                                            const char* file, int32_t option) {
  (void)owner;
  (void)instance;
  try {
    if (!printer || !file) {
      lastError = "no printer or no file given";
      return 0;
    }
    pixkit::Result r = pixkit::printImage(printer, file, option);
    // Cleared on success, so a stale message never outlives a later good call.
    lastError = r.ok() ? "" : std::string(pixkit::outcomeName(r.outcome)) + ": " + r.text;
    return r.ok() ? 1 : 0;
  } catch (const std::exception& e) {
    // Nothing may cross into the calling program.
    lastError = e.what();
    return 0;
  } catch (...) {
    lastError = "unexpected failure";
    return 0;
  }
}

// Returns the text as UTF-8 without copying it; the caller must not free it.
extern "C" __attribute__((visibility("default"))) const char* PixkitLastError(void) {
  return lastError.c_str();
}
