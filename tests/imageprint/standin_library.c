/* A stand-in image library: records the arguments of each Print call, one per line, in the file that
   QOR_PIXKIT_RECORD names, and answers QOR_PIXKIT_RESULT (1 when unset). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

__attribute__((visibility("default"))) int Print(void* owner, void* instance, const char* printer, const char* file,
                                                 int32_t option) {
  const char* record = getenv("QOR_PIXKIT_RECORD");
  if (record) {
    FILE* f = fopen(record, "a");
    if (f) {
      fprintf(f, "owner=%s instance=%s printer=[%s] file=[%s] option=%d\n", owner ? "set" : "null",
              instance ? "set" : "null", printer, file, (int)option);
      fclose(f);
    }
  }
  const char* result = getenv("QOR_PIXKIT_RESULT");
  return result ? atoi(result) : 1;
}
