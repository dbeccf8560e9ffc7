#pragma once
/* Pixkit2, the image library: its C face, fetched by name after loading libPixkit2.so. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Prints one image file on the named printer as one job. owner: the calling program's window, and
   instance: the calling program (dlopen(NULL)); both are taken as they come and never shown to the
   user. printer: the queue name or the queue's description; file: the image path (both UTF-8).
   option: n >= 1 prints page n of a multi-page image only, anything else (-1) every page.
   Answers 1 when the print server took the job, 0 on any failure. */
int Print(void* owner, void* instance, const char* printer, const char* file, int32_t option);

/* Why the last Print call of this thread failed ("" after a success). */
const char* PixkitLastError(void);

#ifdef __cplusplus
}
#endif
