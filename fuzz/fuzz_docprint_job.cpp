// Readers of document printing's outside input: the print settings of a job answer (the server's
// XML), EXT_PRINT commands (profile values anyone can edit) and the mime.types database.
#include <cstddef>
#include <cstdint>
#include <pugixml.hpp>
#include <string>

#include "platform/file_types.h"
#include "printtool/printing/doc_print.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  pugi::xml_document job;
  if (job.load_buffer(text.data(), text.size())) {
    qor::print::JobPrintSettings s = qor::print::readJobPrintSettings(job, "");
    (void)qor::print::settingsText("d", s.printerName, "p", 1, s, true);
  }

  size_t cut = text.find('\n');
  std::string command = text.substr(0, cut);
  std::string file = cut == std::string::npos ? "f" : text.substr(cut + 1, 64);
  qor::print::AssignedProgram p = qor::print::splitAssignedCommand(command, file, "dev \"x\"");
  // Every argument the program gets comes from the command, the file or the device.
  if (p.arguments.size() > command.size() + 2) __builtin_trap();

  qor::filetypes::MimeTypes types;
  types.parse(text);
  (void)types.typeFor("pdf");
  (void)qor::print::extensionOf(text);
  (void)qor::print::isDocument(text);
  return 0;
}
