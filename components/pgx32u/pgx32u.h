#pragma once
/* The document library's C interface (libpgx32u.so). Every function answers 0 for success or
 * one of the PGX_ codes below. 8-bit texts are UTF-8; the ...W functions take UTF-16 texts.
 * Handles are 32-bit numbers filled by DocFileOpen and valid until DocFileClose. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  PGX_OK = 0,
  PGX_ERR_NOT_FOUND = 2,     /* the file does not exist */
  PGX_ERR_READ = 3,          /* the file cannot be read */
  PGX_ERR_TOO_LARGE = 4,     /* the file or one of its parts is beyond the library's limits */
  PGX_ERR_NOT_DOCUMENT = 5,  /* not XML, truncated, or not a .ddd document */
  PGX_ERR_BAD_CONTENT = 6,   /* a .ddd document with values that make no sense */
  PGX_ERR_IMAGE = 7,         /* an image is missing or is not a readable PNG */
  PGX_ERR_HANDLE = 8,        /* no open document has this handle */
  PGX_ERR_ARGUMENT = 9,      /* a null or out-of-range argument */
  PGX_ERR_SETTINGS = 10,     /* the printer settings text cannot be read */
  PGX_ERR_NO_PRINTER = 11,   /* no printer chosen, or the print server does not know it */
  PGX_ERR_PRINT_SERVER = 12, /* the print server does not answer */
  PGX_ERR_JOB_REFUSED = 13,  /* the print server refused the job */
  PGX_ERR_RENDER = 15,       /* drawing the pages failed */
  PGX_ERR_PAGE = 16,         /* no such page */
  PGX_ERR_NO_JOB = 17,       /* no page-wise job has begun */
  PGX_ERR_WRITE = 18,        /* the output file cannot be written */
  PGX_ERR_NO_FIELD = 19      /* no topic or variable has this name */
};

/* The header record DocFileHeader fills: 774 bytes, little-endian numbers, texts UTF-8,
 * NUL-terminated and cut at a character boundary to fit. */
#define PGX_HEADER_RECORD_SIZE 774
#pragma pack(push, 1)
typedef struct PgxHeaderRecord {
  char signature[4];      /* "DDDH" */
  uint16_t recordVersion; /* 1 */
  uint16_t pageCount;     /* the document's <page> elements, at most 65535 */
  char keyword[256];
  char author[64];
  char title[256];
  char docNo[64];
  char organ[64];
  char created[20]; /* as written in the file, e.g. "2026-12-01 09:30:00" */
  char modified[20];
  char reserved[22];
} PgxHeaderRecord;
#pragma pack(pop)

/* Flags of Pgx32Print. */
#define PGX_PRINT_WITH_SETUP 0x400 /* the printer and options of SetupPrinterEx */
#define PGX_PRINT_DEFAULT 0x8000   /* the default printer with its own defaults */

int DocFileOpen(const char* path, int32_t* handle);
int DocFileClose(int32_t handle);
int DocFileReadHeadNote(int32_t handle);
int DocFileReflowEx(int32_t handle, int32_t flags);
int DocFilePageNum(int32_t handle, uint16_t* count);
int DocFilePageHide(int32_t handle, int32_t firstShown, int32_t lastShown);

int SetupPrinterEx(const char* settings);
int DocFilePrint(int32_t handle, int32_t flags);
int Pgx32Print(int32_t handle, uint16_t flags);

int DocFilePrintBegin(int32_t handle, const char* settings);
int DocFilePagePrintOut(int32_t handle, int32_t page);
int DocFilePagePrintOutEx(int32_t handle, int32_t page, int32_t flags);
int PrintBlankPageOut(int32_t handle);
int DocFilePrintEnd(void);

int AssignColor(int32_t mode, const char* colour);
int DocFileSetBPStampFlag(int32_t code, int32_t value1, int32_t value2);

int DocFileToHTML(int32_t handle, int32_t option, int32_t reserved, const char* outputPath);
int DocFileToPDF(int32_t handle, const char* outputPath, int32_t reserved);
int DocFileHeader(const char* path, void* record);

int DocFileSetVarSample(int32_t handle, const char* name, const char* sample);
int DocFileClearVariable(int32_t handle, const char* name);
int DocFileWriteVariableEx(int32_t handle, const char* name, const char* mark, const char* value);
int DocFileWriteVariableExW(int32_t handle, const uint16_t* name, const uint16_t* mark, const uint16_t* value);
int DocFileWriteTopic(int32_t handle, const char* name, const char* text);
int DocFileWriteTopicW(int32_t handle, const uint16_t* name, const uint16_t* text);

/* The reason of the calling thread's last failure (UTF-8); the number of bytes written. */
int DocFileLastError(char* buffer, int32_t size);

#ifdef __cplusplus
}
#endif
