#pragma once
// What kind of file a name is, and whether the print system takes that kind: the extension
// database of the system (mime.types) gives the type, the print server's document-format-supported
// list of a queue says whether it can print it.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/printers.h"

namespace qor::filetypes {

// A mime.types database: lines "type/subtype ext ext ...", "#" comments. The first type that names
// an extension keeps it. Extensions compare without case.
class MimeTypes {
 public:
  void parse(std::string_view text);
  bool loadFile(const std::string& path);
  // The type of the extension (with or without its "."), "" when unknown.
  std::string typeFor(std::string_view extension) const;
  // Extensions the type is named for (lower case), in file order.
  std::vector<std::string> extensionsOf(std::string_view type) const;
  size_t size() const { return byExtension_.size(); }

 private:
  std::map<std::string, std::string> byExtension_;
  std::vector<std::pair<std::string, std::string>> order_;  // type, extension
};

// The user's ~/.mime.types, then /etc/mime.types; read once per process.
const MimeTypes& systemMimeTypes();

// The document formats a queue accepts ("" = the default queue, else the first one).
printers::Status documentFormats(std::string_view printer, std::vector<std::string>& out);

// Whether a format list takes the type: an exact entry or "major/*". The raw pass-through
// "application/octet-stream" does not count: it sends bytes to the device unconverted.
bool formatAccepted(const std::vector<std::string>& formats, std::string_view type);

}  // namespace qor::filetypes
