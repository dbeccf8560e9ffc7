// A stand-in for the document library that records every call the print tool makes and can be told
// to refuse one opening, for the paths the real library cannot be made to take on purpose.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

// Exports C-linkage functions under the document library's names and argument shapes. Each one
// appends a text line naming the call and its arguments to a shared record, which tests read
// through StandInRecord and clear through StandInReset. DocFileOpen hands out rising handles
// unless its running count equals the number given to StandInReset; in that case it returns 3 with
// a zero handle. recordMutex guards the record, the open count and that number. DocFilePageNum
// always reports three pages and writes nothing to the record.
std::mutex recordMutex;
std::string record;
int opens = 0;
int failOpenAt = 0;
int32_t nextHandle = 1;

void note(const std::string& line) {
  std::lock_guard<std::mutex> lock(recordMutex);
  record += line;
  record += '\n';
}

// Converts a zero-terminated array of 16-bit units to UTF-8, one unit at a time, so wide and
// narrow arguments read alike in the record; a null pointer gives an empty string. For example,
// 0xE9 becomes 0xC3 0xA9, from 0xC0 | (0xE9 >> 6) and 0x80 | (0xE9 & 0x3F).
std::string narrow(const uint16_t* w) {
  std::string out;
  for (; w && *w; ++w) {
    uint32_t c = *w;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

// C linkage keeps the names unmangled, and default visibility keeps them exported even when the
// library is built with hidden symbols, so callers can find them by name.
#define EXPORT extern "C" __attribute__((visibility("default")))

// A failOpen of 0 never matches, because the open count reaches at least 1 before the comparison,
// so 0 lets every open succeed. nextHandle is not reset, so handles keep rising across resets.
EXPORT void StandInReset(int failOpen) {
  std::lock_guard<std::mutex> lock(recordMutex);
  record.clear();
  opens = 0;
  failOpenAt = failOpen;
}
EXPORT const char* StandInRecord() {
  std::lock_guard<std::mutex> lock(recordMutex);
  // The returned pointer refers to a static copy that stays valid until the next StandInRecord
  // call, even while other calls keep appending to the record.
  static std::string copy;
  copy = record;
  return copy.c_str();
}

EXPORT int DocFileOpen(const char* path, int32_t* handle) {
  int n;
  {
    std::lock_guard<std::mutex> lock(recordMutex);
    n = ++opens;
  }
  note("DocFileOpen " + std::string(path));
  // Example: after StandInReset(2), the first open gets a handle and the second fails with 3 and
  // handle 0.
  if (n == failOpenAt) {
    *handle = 0;
    return 3;
  }
  *handle = nextHandle++;
  return 0;
}
EXPORT int DocFileClose(int32_t h) {
  note("DocFileClose " + std::to_string(h));
  return 0;
}
EXPORT int SetupPrinterEx(const char* text) {
  note("SetupPrinterEx " + std::string(text));
  return 0;
}
EXPORT int DocFilePrint(int32_t, int32_t flag) {
  note("DocFilePrint " + std::to_string(flag));
  return 0;
}
EXPORT int Pgx32Print(int32_t, uint16_t flags) {
  char buf[32];
  // Flags go into the record in hexadecimal, for example 0x1a for 26.
  std::snprintf(buf, sizeof buf, "Pgx32Print 0x%x", flags);
  note(buf);
  return 0;
}
EXPORT int DocFileReflowEx(int32_t, int32_t) {
  note("DocFileReflowEx");
  return 0;
}
EXPORT int DocFileReadHeadNote(int32_t) {
  note("DocFileReadHeadNote");
  return 0;
}
EXPORT int DocFilePageHide(int32_t, int32_t first, int32_t last) {
  note("DocFilePageHide " + std::to_string(first) + " " + std::to_string(last));
  return 0;
}
EXPORT int DocFilePageNum(int32_t, uint16_t* count) {
  *count = 3;
  return 0;
}
EXPORT int AssignColor(int32_t mode, const char* colour) {
  note("AssignColor " + std::to_string(mode) + " " + colour);
  return 0;
}
EXPORT int DocFileSetBPStampFlag(int32_t code, int32_t a, int32_t b) {
  note("DocFileSetBPStampFlag " + std::to_string(code) + " " + std::to_string(a) + " " + std::to_string(b));
  return 0;
}
EXPORT int DocFileWriteTopicW(int32_t, const uint16_t* name, const uint16_t* text) {
  note("DocFileWriteTopicW " + narrow(name) + "=" + narrow(text));
  return 0;
}
EXPORT int DocFileWriteTopic(int32_t, const char* name, const char* text) {
  note("DocFileWriteTopic " + std::string(name) + "=" + text);
  return 0;
}
EXPORT int DocFileSetVarSample(int32_t, const char* name, const char* sample) {
  note("DocFileSetVarSample " + std::string(name) + "=" + sample);
  return 0;
}
EXPORT int DocFileClearVariable(int32_t, const char* name) {
  note("DocFileClearVariable " + std::string(name));
  return 0;
}
EXPORT int DocFileWriteVariableExW(int32_t, const uint16_t* name, const uint16_t* mark, const uint16_t* value) {
  // Wide arguments are narrowed so the record line reads the same as for the narrow variant below.
  note("DocFileWriteVariableExW " + narrow(name) + "/" + narrow(mark) + "=" + narrow(value));
  return 0;
}
EXPORT int DocFileWriteVariableEx(int32_t, const char* name, const char* mark, const char* value) {
  note("DocFileWriteVariableEx " + std::string(name) + "/" + mark + "=" + value);
  return 0;
}
EXPORT int DocFilePrintBegin(int32_t, const char* text) {
  note("DocFilePrintBegin " + std::string(text));
  return 0;
}
EXPORT int DocFilePagePrintOut(int32_t, int32_t page) {
  note("DocFilePagePrintOut " + std::to_string(page));
  return 0;
}
EXPORT int PrintBlankPageOut(int32_t) {
  note("PrintBlankPageOut");
  return 0;
}
EXPORT int DocFilePrintEnd() {
  note("DocFilePrintEnd");
  return 0;
}
