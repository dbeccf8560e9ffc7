// Texts task processing takes from the server and the profile: the remembered printer, the printer
// pairs of the print records, a job file's extension, and what goes into URLs and report attributes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <pugixml.hpp>
#include <string>

#include "printtool/tasks/task_processing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  qor::print::ChosenPrinter p = qor::print::parseMenuSelect(text);
  if (p.device.size() > text.size() || p.port.size() > text.size()) std::abort();
  (void)qor::print::printerNameOfPairs(text);

  // A file's extension must never lead out of the temporary folder.
  const std::string ext = qor::print::safeExtension(text);
  if (ext.find('/') != std::string::npos || ext.find('\0') != std::string::npos || ext == "..") std::abort();
  if (!ext.empty() && ext[0] != '.') std::abort();

  for (unsigned char c : qor::print::queryValue(text))
    if (c == '&' || c == '=' || c == '?' || c == '#' || c == ' ' || c < 0x20) std::abort();

  // Whatever the message, the report's attribute holds exactly it.
  const std::string xml = "<ROOT MSG=\"" + qor::print::xmlAttributeText(text) + "\"/>";
  pugi::xml_document doc;
  if (text.find('\0') == std::string::npos && doc.load_string(xml.c_str())) {
    std::string back = doc.document_element().attribute("MSG").value();
    if (back != text) std::abort();
  } else if (text.find('\0') == std::string::npos) {
    std::abort();
  }
  return 0;
}
