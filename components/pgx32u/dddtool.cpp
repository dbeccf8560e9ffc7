// dddtool: create, inspect, convert and print .ddd documents with the document library.
//   dddtool sample <out.ddd> [pages] [--stamp]
//   dddtool info <file.ddd>
//   dddtool pdf <file.ddd> <out.pdf>
//   dddtool html <file.ddd> <out.html>
//   dddtool print <file.ddd> <settings text or printer name>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "components/pgx32u/ddd_sample.h"
#include "components/pgx32u/pgx32u.h"
#include "platform/locations.h"

namespace {

// Prints the command summary to stderr and returns 64, which main uses as its exit status for any
// malformed command line.
int usage() {
  std::fputs(
      "usage: dddtool sample <out.ddd> [pages] [--stamp]\n"
      "       dddtool info <file.ddd>\n"
      "       dddtool pdf <file.ddd> <out.pdf>\n"
      "       dddtool html <file.ddd> <out.html>\n"
      "       dddtool print <file.ddd> <settings text or printer name>\n",
      stderr);
  return 64;
}

// Passes rc through unchanged so a caller can both test and return it; on failure it prints the
// library's last-error text for this thread.
int report(const char* what, int rc) {
  if (rc != PGX_OK) {
    char reason[512];
    DocFileLastError(reason, sizeof reason);
    std::fprintf(stderr, "dddtool: %s failed (%d): %s\n", what, rc, reason);
  }
  return rc;
}

// Opens the document for the length of one command.
class OpenDoc {
 public:
  // The handle stays 0 when opening fails, so the destructor closes only a handle the library
  // actually issued.
  explicit OpenDoc(const char* path) { rc_ = report("open", DocFileOpen(path, &handle_)); }
  ~OpenDoc() {
    if (handle_) DocFileClose(handle_);
  }
  int rc() const { return rc_; }
  int32_t handle() const { return handle_; }

 private:
  int32_t handle_ = 0;
  int rc_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string cmd = argv[1];
  if (cmd == "sample") {
    // argv[3] counts as the page count unless it is "--stamp"; for example "sample out.ddd
    // --stamp" gives 3 stamped pages, and text that is not a number gives 0, which the range check
    // below rejects.
    int pages = argc > 3 && std::strcmp(argv[3], "--stamp") != 0 ? std::atoi(argv[3]) : 3;
    // "--stamp" is recognised only as the last argument.
    bool stamp = std::strcmp(argv[argc - 1], "--stamp") == 0;
    if (pages < 1 || pages > 5000) return usage();
    if (!qor::writeWholeFile(argv[2], pgx::sampleDocument(pages, stamp))) {
      std::fprintf(stderr, "dddtool: cannot write %s\n", argv[2]);
      return 1;
    }
    return 0;
  }
  if (cmd == "info") {
    PgxHeaderRecord r;
    std::memset(&r, 0, sizeof r);
    // The header is read straight from the file, before the document is opened by handle.
    if (int rc = report("header", DocFileHeader(argv[2], &r)); rc != PGX_OK) return rc;
    OpenDoc doc(argv[2]);
    uint16_t pages = 0;
    // A failed page count is reported, but the info is still printed, with 0 pages laid out.
    if (doc.rc() == PGX_OK) report("page count", DocFilePageNum(doc.handle(), &pages));
    std::printf(
        "keyword: %s\nauthor: %s\ntitle: %s\ndocno: %s\norgan: %s\ncreated: %s\nmodified: %s\n"
        "pages in file: %u\npages laid out: %u\n",
        r.keyword, r.author, r.title, r.docNo, r.organ, r.created, r.modified, r.pageCount, pages);
    return 0;
  }
  if (argc < 4) return usage();
  OpenDoc doc(argv[2]);
  if (doc.rc() != PGX_OK) return doc.rc();
  if (cmd == "pdf") return report("pdf", DocFileToPDF(doc.handle(), argv[3], 0));
  if (cmd == "html") return report("html", DocFileToHTML(doc.handle(), 0, 0, argv[3]));
  if (cmd == "print") {
    // The settings text is installed first, then the print is told to use it through
    // PGX_PRINT_WITH_SETUP.
    if (int rc = report("printer set-up", SetupPrinterEx(argv[3])); rc != PGX_OK) return rc;
    return report("print", Pgx32Print(doc.handle(), PGX_PRINT_WITH_SETUP));
  }
  return usage();
}
