/*
 * Answers method requests from web pages, each arriving as a JSON or an XML body, with the same
 * set of file, printing, font, clipboard and login operations. dispatchJson and dispatchXml read
 * the body into one Request (a method name, six texts, four integers), then run looks the name up
 * in a table, checks the method's permission bit with the server and calls the handler, which
 * returns the complete reply text in the request's form. The services behind the operations
 * (dialogs, printing, uploads, process start) come from PrintBridgeParts; the constructor fills in
 * defaults for some of them. The only state kept between requests is chunks_, guarded by
 * chunkMutex_, which gathers saveFile and printFile content sent in numbered pieces.
 */
#include "printtool/bridge/print_bridge.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <fontconfig/fontconfig.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>

#include "bridge/framing.h"
#include "bridge/json_request.h"
#include "bridge/xml_request.h"
#include "common/printer_list.h"
#include "common/xmldoc.h"
#include "platform/base64.h"
#include "platform/child_wait.h"
#include "platform/clock.h"
#include "platform/file_digest.h"
#include "platform/locations.h"
#include "platform/profile_ini.h"
#include "printtool/format.h"
#include "printtool/printing/doc_print.h"
#include "printtool/printing/doclib/doclib.h"

namespace qor::printbridge {
namespace fs = std::filesystem;
using bridge::xmlText;
using print::format;

namespace {

// Dialog kinds of fileDialog.
enum { kOpenDialog, kSaveDialog, kFolderDialog };

// The pages were written for Windows: a drive path names nothing here and must not become a
// relative file name beside the tool.
bool isDrivePath(std::string_view path) {
  // A letter and a colon at the start: "C:\a" and "c:" are drive paths, "/c:" and "C" are not.
  return path.size() >= 2 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
         path[1] == ':';
}

// Decimal integer parsing as the tools do it: leading blanks and a sign, digits up to the first
// other character; no digits gives 0; values beyond int saturate.
int decimal(std::string_view text) {
  // Example: "  -12ab" skips two blanks, reads the sign, stops at 'a' and gives -12.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Capping at 2^31 keeps the running product from overflowing long long and lets "-2147483648"
    // come out exact, while "99999999999" clamps to 2147483647 below.
    if (value > 2147483648LL) value = 2147483648LL;
  }
  if (negative) value = -value;
  return static_cast<int>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

// escapedText must already be JSON-escaped; it goes between the quotes unchanged.
std::string jsonReply(int code, std::string_view escapedText) {
  return "{\"code\":" + std::to_string(code) + ",\"text\":\"" + std::string(escapedText) + "\"}";
}
// rawValue must be a complete JSON value on its own (an object, a quoted text or a bare word).
std::string jsonRaw(std::string_view rawValue) {
  return "{\"code\":0,\"text\":" + std::string(rawValue) + "}";
}
// The text is inserted as given, so callers escape it; the attribute is in single quotes.
std::string xmlReply(bool ok, std::string_view escapedText) {
  return std::string("<RESPONSE return='") + (ok ? "true" : "false") + "'>" + std::string(escapedText) + "</RESPONSE>";
}

// Pads 0 to 9 with a leading zero: 7 gives "07", 12 gives "12".
std::string twoDigits(int n) {
  return (n < 10 ? "0" : "") + std::to_string(n);
}

// "%d-%s%d-%s%d %s%d:%s%d" of a file's last-write time in local time.
std::string fileTime(const fs::path& path) {
  struct stat st {};
  // A file that cannot be stat'ed gives an empty time rather than a failure.
  if (::stat(path.c_str(), &st) != 0) return {};
  std::tm tm{};
  time_t t = st.st_mtime;
  localtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
  return std::to_string(tm.tm_year + 1900) + "-" + twoDigits(tm.tm_mon + 1) + "-" + twoDigits(tm.tm_mday) + " " +
         twoDigits(tm.tm_hour) + ":" + twoDigits(tm.tm_min);
}

// Every TrueType family fontconfig knows, each name once, sorted; an empty list when fontconfig
// cannot load its configuration.
std::vector<std::string> fontconfigFamilies() {
  std::vector<std::string> names;
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return names;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FONTFORMAT, nullptr);
  FcFontSet* set = FcFontList(config, pattern, objects);
  if (set) {
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* format = nullptr;
      // Fonts whose format is not reported are skipped along with every non-TrueType format.
      if (FcPatternGetString(set->fonts[i], FC_FONTFORMAT, 0, &format) != FcResultMatch) continue;
      if (std::string_view(reinterpret_cast<const char*>(format)) != "TrueType") continue;
      FcChar8* family = nullptr;
      if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch) continue;
      std::string name(reinterpret_cast<const char*>(family));
      // A family with several styles is listed by several fonts; the linear search keeps its name
      // once.
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  std::sort(names.begin(), names.end());
  return names;
}

// Truncates an existing file; false when the file cannot be opened or the flush fails.
bool writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

// Reads the whole file; an empty file gives an empty text and true.
bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return false;
  out = buffer.str();
  return true;
}

}  // namespace

// Escapes backslashes, double quotes and control characters for a JSON text and passes every other
// byte unchanged, so "C:\a" becomes "C:\\a".
std::string jsonPath(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"' || static_cast<unsigned char>(c) < 0x20) {
      out += bridge::jsonEscape(std::string_view(&c, 1));
    } else {
      out += c;
    }
  }
  return out;
}

// n is 1-based. Only a missing value or n outside 1 to 4 gives the fallback: a given text that is
// not a number still parses as 0.
int PrintBridgeMethods::Request::intValue(int n, int fallback) const {
  if (n < 1 || n > 4 || !intGiven[n - 1]) return fallback;
  return decimal(intText[n - 1]);
}

// Unset log, launcher, process start, font list and temporary folder get defaults so handlers call
// them without checks; the other parts may stay empty and each handler tests them.
PrintBridgeMethods::PrintBridgeMethods(PrintBridgeParts parts) : parts_(std::move(parts)) {
  if (!parts_.log) parts_.log = &nullLog_;
  if (!parts_.launcher) parts_.launcher = &xdg_;
  if (!parts_.startProgram) parts_.startProgram = [](const StartRequest& r) { return startProcess(r); };
  if (!parts_.fontFamilies) parts_.fontFamilies = fontconfigFamilies;
  if (!parts_.temporaryFolder) parts_.temporaryFolder = [] { return tempFolder(); };
}

void PrintBridgeMethods::log(const std::string& text) {
  parts_.log->log(text, false);
}

// A body that is not a JSON object, or any exception while reading it, gets the default JSON
// reply; fields that are absent leave their texts empty.
std::string PrintBridgeMethods::dispatchJson(std::string_view body, bridge::CHttpResponse& server) {
  Request r;
  r.json = true;
  try {
    Json::Value root;
    if (!bridge::readJsonObject(body, root)) return text::kDefaultJson;
    auto textOf = [&root](const char* name, std::string& out) { return bridge::jsonText(root, name, out); };
    textOf("method", r.method);
    for (int i = 0; i < 6; ++i) textOf(("strValue" + std::to_string(i + 1)).c_str(), r.str[i]);
    for (int i = 0; i < 4; ++i) {
      std::string name = "intValue" + std::to_string(i + 1);
      // intGiven records presence, so intValue's fallbacks apply only to integers the page left
      // out.
      r.intGiven[i] = textOf(name.c_str(), r.intText[i]);
      const Json::Value& v = root[name];
      // hdfapi takes its integers as JSON numbers; anything else (text, a fraction out of range) is 0.
      if (v.isInt64()) r.hdfInt[i] = v.asInt64();
    }
  } catch (const std::exception&) {
    return text::kDefaultJson;
  }
  return run(r, server);
}

// readXmlItem returns a refusal text when the body is not accepted; that text is the whole reply.
std::string PrintBridgeMethods::dispatchXml(std::string_view body, bridge::CHttpResponse& server) {
  XmlDoc doc;
  pugi::xml_node item;
  if (const char* refusal = bridge::readXmlItem(body, doc, item)) return refusal;
  Request r;
  r.json = false;
  r.method = item.attribute("method").value();
  for (int i = 0; i < 6; ++i) r.str[i] = item.attribute(("STRVALUE" + std::to_string(i + 1)).c_str()).value();
  for (int i = 0; i < 4; ++i) {
    pugi::xml_attribute a = item.attribute(("INTVALUE" + std::to_string(i + 1)).c_str());
    r.intGiven[i] = true;  // a missing INTVALUEn reads as 0, whatever the JSON default
    r.intText[i] = a ? a.value() : "0";
    // The XML form has only texts, so the hdfapi integer is parsed from the same attribute.
    r.hdfInt[i] = decimal(r.intText[i]);
  }
  return run(r, server);
}

std::string PrintBridgeMethods::run(const Request& r, bridge::CHttpResponse& server) {
  log(format(text::kRequestLog, r.method.c_str()));
  // A bit of 0 means the method needs no permission; a null handler means run answers the method
  // by name below.
  struct Entry {
    const char* name;
    uint32_t bit;
    std::string (PrintBridgeMethods::*handler)(const Request&);
  };
  static const Entry kTable[] = {
      {"openDialog", bit::kFiles, nullptr},
      {"saveDialog", bit::kFiles, nullptr},
      {"folderDialog", bit::kFiles, nullptr},
      {"dddList", bit::kDddList, nullptr},
      {"fileList", bit::kFileList, nullptr},
      {"fileUpload", bit::kFileUpload, &PrintBridgeMethods::fileUpload},
      {"isExist", bit::kFiles, &PrintBridgeMethods::isExist},
      {"copyFile", bit::kFiles, &PrintBridgeMethods::copyFile},
      {"openFile", bit::kFiles, &PrintBridgeMethods::openFile},
      {"saveFile", bit::kFiles, nullptr},
      {"printFile", bit::kPrintFile, nullptr},
      {"runExit", bit::kRunExit, &PrintBridgeMethods::runExit},
      {"fontList", 0, &PrintBridgeMethods::fontList},
      {"clipboard", bit::kClipboard, &PrintBridgeMethods::clipboard},
      {"callPrint", bit::kCallPrint, nullptr},
      {"check_token", 0, &PrintBridgeMethods::checkToken},
      {"directprint", 0, &PrintBridgeMethods::directPrint},
      {"enumprinters", 0, &PrintBridgeMethods::enumPrinters},
      {"hdfapi", bit::kHdfApi, &PrintBridgeMethods::hdfApi},
      {"userState", 0, &PrintBridgeMethods::userState},
      {"cookie", 0, &PrintBridgeMethods::cookie},
  };
  const Entry* entry = nullptr;
  for (const Entry& e : kTable)
    if (r.method == e.name) {
      entry = &e;
      break;
    }
  // An unknown method answers with the version text, cut to 64 bytes, as a success.
  if (!entry) {
    std::string version = parts_.version.substr(0, 64);
    return r.json ? jsonReply(0, jsonPath(version)) : xmlReply(true, xmlText(version));
  }
  if (entry->bit && !server.isMethodAllowed(entry->bit)) {
    // A refused clipboard request in JSON gets the general failure reply; every other refused JSON
    // method gets the no-support reply.
    if (r.json) return entry->bit == bit::kClipboard ? text::kJsonFailure : text::kJsonNoSupport;
    return text::kXmlNoSupport;
  }
  try {
    std::string_view name = entry->name;
    // Each of the eight table entries with a null handler is answered by one of these name checks,
    // so the pointer call at the end only meets entries that have a handler.
    if (name == "openDialog") return fileDialog(r, kOpenDialog);
    if (name == "saveDialog") return fileDialog(r, kSaveDialog);
    if (name == "folderDialog") return fileDialog(r, kFolderDialog);
    if (name == "dddList") return listFiles(r, true);
    if (name == "fileList") return listFiles(r, false);
    if (name == "saveFile") return chunkedContent(r, false);
    if (name == "printFile") return chunkedContent(r, true);
    if (name == "callPrint") {
      if (parts_.callPrint) parts_.callPrint(r.json);
      return r.json ? text::kJsonPrintCalled : text::kXmlUploaded;
    }
    return (this->*entry->handler)(r);
  } catch (const std::exception& e) {
    // Nothing a handler meets may end the serving thread.
    log(e.what());
    return r.json ? text::kJsonFailure : text::kXmlFalse;
  }
}

// Without a UI every dialog fails. The open dialog keeps only the first chosen file; save and
// folder dialogs start in str[0] unless it is a drive path, and the folder dialog takes its title
// from str[1].
std::string PrintBridgeMethods::fileDialog(const Request& r, int kind) {
  std::optional<std::string> chosen;
  if (parts_.ui) {
    ui::FileDialog dialog;
    if (kind == kOpenDialog) {
      dialog.title = text::kOpenTitle;
      dialog.filter = text::kAllFilesFilter;
      std::vector<std::string> paths = parts_.ui->openFiles(dialog);
      if (!paths.empty()) chosen = paths.front();
    } else if (kind == kSaveDialog) {
      dialog.title = text::kSaveTitle;
      dialog.folder = isDrivePath(r.str[0]) ? "" : r.str[0];
      chosen = parts_.ui->saveFile(dialog);
    } else {
      dialog.title = r.str[1].empty() ? text::kFolderTitle : r.str[1];
      dialog.folder = isDrivePath(r.str[0]) ? "" : r.str[0];
      chosen = parts_.ui->chooseFolder(dialog);
    }
  }
  // A cancelled dialog and an empty choice both give the failure reply.
  if (!chosen || chosen->empty()) return r.json ? text::kJsonFailure : text::kXmlFalse;
  return r.json ? jsonReply(0, jsonPath(*chosen)) : xmlReply(true, xmlText(*chosen));
}

std::string PrintBridgeMethods::listFiles(const Request& r, bool documents) {
  // Trailing separators are trimmed, but a lone "/" is kept as the root.
  std::string folder = r.str[0];
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  // The pattern applies to names in the folder; a leading separator is the pages' habit.
  std::string pattern = r.str[1];
  size_t cut = pattern.find_last_of("/\\");
  // "\*.hwp" becomes "*.hwp".
  if (cut != std::string::npos) pattern.erase(0, cut + 1);
  std::string list;
  std::error_code ec;
  if (!isDrivePath(folder) && !folder.empty() && fs::is_directory(folder, ec)) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      std::string name = entry.path().filename().string();
      // Hidden names and subfolders are never listed.
      if (name.empty() || name[0] == '.' || entry.is_directory(ec)) continue;
      // FNM_PERIOD stops a wildcard from matching a leading dot; an empty pattern matches no name.
      if (::fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) != 0) continue;
      names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::optional<doclib::Library> library;
    if (documents) library.emplace(parts_.programFolder);
    // The document form needs the document library loaded; without it the list is empty.
    if (!documents || library->loaded()) {
      size_t used = 0;
      bool overflow = false;
      for (const std::string& name : names) {
        // Each entry reads "filename:NAME*-*", and in the document form keyword, writer and time
        // follow, ending in "***".
        std::string entryText = "filename:" + name + "*-*";
        // used counts only the name, and the time in the document form, each plus one byte, not
        // the whole entry text.
        used += name.size() + 1;
        if (documents) {
          doclib::HeaderTexts header;
          fs::path path = fs::path(folder) / name;
          doclib::readHeader(*library, path.string(), header);
          std::string time = fileTime(path);
          used += time.size() + 1;
          entryText += "keyword:" + header.keyword + "*-*writer:" + header.author + "*-*filetime:" + time + "***";
        }
        if (used > kListLimit) {
          overflow = true;
          break;
        }
        list += entryText;
      }
      // Past the limit the list is sent empty rather than cut short.
      if (overflow) list.clear();
    }
  }
  return r.json ? jsonReply(0, jsonPath(list)) : xmlReply(true, xmlText(list));
}

std::string PrintBridgeMethods::isExist(const Request& r) {
  const std::string& path = r.str[0];
  bool ok = false;
  std::error_code ec;
  if (!path.empty() && !isDrivePath(path)) {
    // Mode 0 tests existence, 1 creates all folder levels and confirms a folder, 2 deletes a file
    // that is not a folder; any other mode fails.
    switch (r.intValue(1, 0)) {
      case 0:
        ok = fs::exists(path, ec);
        break;
      case 1:
        ok = createFolderLevels(path) && fs::is_directory(path, ec);
        break;
      case 2:
        ok = !fs::is_directory(path, ec) && fs::exists(path, ec) && fs::remove(path, ec);
        break;
      default:
        break;
    }
  }
  if (!ok) return r.json ? text::kJsonFailure : text::kXmlFalse;
  // Success echoes the path back.
  return r.json ? jsonReply(0, jsonPath(path)) : xmlReply(true, xmlText(path));
}

std::string PrintBridgeMethods::copyFile(const Request& r) {
  const std::string& source = r.str[0];
  const std::string& target = r.str[1];
  std::error_code ec;
  if (source.empty() || isDrivePath(source) || !fs::exists(source, ec))
    return r.json ? text::kJsonSourceMissing : text::kXmlFalse;
  bool ok = false;
  if (!target.empty() && !isDrivePath(target)) {
    // A nonzero first integer forbids overwriting, so copying onto an existing target fails.
    auto options = r.intValue(1, 0) != 0 ? fs::copy_options::none : fs::copy_options::overwrite_existing;
    ok = fs::copy_file(source, target, options, ec) && !ec;
  }
  if (!ok) return r.json ? text::kJsonFailure : text::kXmlFalse;
  return r.json ? text::kJsonEmptySuccess : text::kXmlTrue;
}

std::string PrintBridgeMethods::openFile(const Request& r) {
  std::string path = r.str[0];
  std::error_code ec;
  // A path that is not a regular file is dropped so the user is asked to choose one.
  if (isDrivePath(path) || !fs::is_regular_file(path, ec)) path.clear();
  if (path.empty() && parts_.ui) {
    ui::FileDialog dialog;
    dialog.title = text::kOpenTitle;
    dialog.filter = text::kAllFilesFilter;
    std::vector<std::string> paths = parts_.ui->openFiles(dialog);
    if (!paths.empty()) path = paths.front();
  }
  std::string bytes;
  if (path.empty() || !readFile(path, bytes)) return r.json ? text::kJsonFailure : text::kXmlFalse;
  std::string encoded = base64Encode(bytes);
  // The reply carries the file name and the whole file as base64.
  if (r.json) return "{\"code\":0,\"name\":\"" + jsonPath(path) + "\",\"text\":\"" + encoded + "\"}";
  return "<RESPONSE return='true' name='" + xmlText(path) + "' base64='" + encoded + "'/>";
}

std::string PrintBridgeMethods::makeTemporaryFile() {
  std::string folder = parts_.temporaryFolder();
  if (folder.empty()) return {};
  if (folder.back() != '/') folder += '/';
  std::string name = folder + text::kTempPrefix + "XXXXXX";
  // mkstemp replaces the six X's and creates the file; the descriptor is closed because writeFile
  // reopens the file by name.
  int fd = ::mkstemp(name.data());
  if (fd < 0) return {};
  ::close(fd);
  return name;
}

std::string PrintBridgeMethods::chunkedContent(const Request& r, bool print) {
  // index defaults to -1 in JSON (the whole content in one request) and to 0 in XML; last defaults
  // to 0.
  const int index = r.intValue(2, r.json ? -1 : 0);
  const int last = r.intValue(3, 0);
  std::string content;
  {
    // chunks_ is shared by all requests, so it is changed only under the lock, which is released
    // before decoding and writing.
    std::lock_guard lock(chunkMutex_);
    if (index < 0) {
      chunks_.clear();
      content = r.str[1];
    } else {
      // Index 0 starts a new sequence and drops pieces of any earlier one.
      if (index == 0) chunks_.clear();
      chunks_[index] = r.str[1];
      // Only a request whose third integer is -1 ends the sequence; any other value stores the
      // piece and answers success at once.
      if (last != -1) return r.json ? text::kJsonEmptySuccess : text::kXmlTrue;
      // The map keeps pieces in index order, so pieces 1 "JD" and 0 "QU" join as "QUJD" whatever
      // order they arrived in.
      for (const auto& [n, chunk] : chunks_) content += chunk;
      chunks_.clear();
    }
  }
  std::string bytes;
  if (!qor::base64Decode(content, bytes)) return r.json ? text::kJsonFailure : text::kXmlFalse;
  // Printing always writes to a temporary file; str[0] then goes to printFile instead of naming a
  // target.
  std::string path = print ? std::string() : r.str[0];
  if (!path.empty() && isDrivePath(path)) return r.json ? text::kJsonFailure : text::kXmlFalse;
  if (path.empty()) path = makeTemporaryFile();
  if (path.empty() || !writeFile(path, bytes)) return r.json ? text::kJsonFailure : text::kXmlFalse;
  if (!print) {
    if (r.json) return jsonReply(0, jsonPath(path));
    return "<RESPONSE return='true' filename='" + xmlText(path) + "'/>";
  }
  // Without a printFile part the result is -1.
  int result = parts_.printFile ? parts_.printFile(r.str[0], path) : -1;
  // The XML form carries the result; the JSON form has only its code to tell a page that nothing
  // printed. A printing program still at work after the wait has not failed.
  if (r.json) return result == 0 || result == print::kStillRunning ? jsonReply(0, jsonPath(path)) : text::kJsonFailure;
  return "<RESPONSE return='true' filename='" + xmlText(path) + "' result='" + std::to_string(result) + "'/>";
}

// The user is asked first; a refusal answers success in JSON and false in XML, before the program
// path is even checked.
std::string PrintBridgeMethods::runExit(const Request& r) {
  // The XML form answers a declined start and a failed one alike.
  const std::string failure = r.json ? text::kJsonFailure : text::kXmlFalse;
  if (!parts_.ui) return failure;
  int answer = parts_.ui->question(ui::Question(text::kRunCaption, text::kRunQuestion, true));
  if (answer != ui::IDYES) return r.json ? text::kJsonEmptySuccess : text::kXmlFalse;
  const std::string& program = r.str[0];
  std::error_code ec;
  if (program.empty() || isDrivePath(program) || !fs::is_regular_file(program, ec)) return failure;
  // Show codes: 0 hidden, 3 maximized, 2, 6 or 7 minimized, anything else normal; the JSON default
  // 5 opens normally and the XML default 0 hidden.
  const int show = r.intValue(1, r.json ? 5 : 0);
  const bool wait = r.intValue(2, 0) == 1;
  bool started = false;
  // An executable file is started directly; any other file is opened with the desktop's
  // application.
  if (::access(program.c_str(), X_OK) == 0) {
    StartRequest request;
    request.program = program;
    if (!r.str[1].empty()) request.arguments = splitCommandLine(r.str[1]);
    size_t slash = program.find_last_of('/');
    // The program's folder becomes the working folder; "/prog" gives "/".
    if (slash != std::string::npos) request.workingFolder = program.substr(0, slash == 0 ? 1 : slash);
    request.show = show == 0                               ? ShowState::Hidden
                   : show == 3                             ? ShowState::Maximized
                   : (show == 2 || show == 6 || show == 7) ? ShowState::Minimized
                                                           : ShowState::Normal;
    long pid = parts_.startProgram(request);
    started = pid > 0;
    if (started) {
      bool ended = false;
      // Only a second integer of 1 waits, at most kRunWaitPolls polls of kRunWaitPollMs each; a
      // program still running afterwards still counts as started.
      for (int poll = 0; wait && poll < kRunWaitPolls; ++poll) {
        if ((ended = childExitCode(pid).has_value())) break;
        clock().sleepMs(kRunWaitPollMs);
      }
      // A program left running is nobody's child to wait for.
      if (!ended) releaseChild(pid);
    }
  } else {
    // The "open" verb of anything that is not a program: the desktop's application for the file.
    started = parts_.launcher->openFile(program).kind == LaunchOutcome::Done;
  }
  if (!started) return failure;
  return r.json ? jsonReply(0, jsonPath(program)) : text::kXmlUploaded;
}

std::string PrintBridgeMethods::fontList(const Request& r) {
  std::string list;
  for (const std::string& name : parts_.fontFamilies()) {
    // A name that would reach the limit is skipped, not the rest, so a shorter later name can
    // still fit; each name ends in ';'.
    if (list.size() + name.size() + 1 >= kFontListLimit) continue;
    list += name + ";";
  }
  return r.json ? jsonReply(0, jsonPath(list)) : xmlReply(true, xmlText(list));
}

std::string PrintBridgeMethods::clipboard(const Request& r) {
  std::string clip = parts_.ui ? parts_.ui->clipboardText() : std::string();
  // The clipboard text is escaped with jsonEscape itself instead of jsonPath.
  return r.json ? jsonReply(0, bridge::jsonEscape(clip)) : xmlReply(true, xmlText(clip));
}

std::string PrintBridgeMethods::fileUpload(const Request& r) {
  std::error_code ec;
  // The upload part is called only when a part exists and str[0] names an existing regular file;
  // it receives the three first texts.
  bool ok = parts_.upload && !r.str[0].empty() && !isDrivePath(r.str[0]) && fs::is_regular_file(r.str[0], ec) &&
            parts_.upload(r.str[0], r.str[1], r.str[2]);
  if (r.json) return ok ? text::kJsonUploaded : text::kJsonUploadFailed;
  return ok ? text::kXmlUploaded : text::kXmlUploadFailed;
}

std::string PrintBridgeMethods::checkToken(const Request& r) {
  SixValues values = r.str;
  // Unless the profile sets this SYSTEM key to something other than 1, the fifth value is forced
  // to "yes".
  if (ini::getInt("SYSTEM", text::kPassCheckToken, 1, parts_.profilePath) == 1) values[4] = "yes";
  // Without a checkToken part the answer is "fail".
  std::string result = parts_.checkToken ? parts_.checkToken(values) : "fail";
  // The word goes into the JSON reply as the page expects it; anything but the two words is quoted.
  if (r.json) return result == "down" || result == "fail" ? jsonRaw(result) : jsonRaw("\"" + jsonPath(result) + "\"");
  return xmlReply(true, xmlText(result));
}

std::string PrintBridgeMethods::directPrint(const Request& r) {
  // Without a directPrint part the reply carries an empty text.
  std::string result = parts_.directPrint ? parts_.directPrint(r.str) : std::string();
  return r.json ? jsonReply(0, jsonPath(result)) : xmlReply(true, xmlText(result));
}

std::string PrintBridgeMethods::enumPrinters(const Request& r) {
  std::string list = parts_.printerList ? parts_.printerList() : std::string();
  // The printer list is already XML, so it goes into the reply unescaped.
  if (!r.json) return xmlReply(true, list);
  std::string json;
  // A list that does not convert still leaves a well-formed reply.
  if (!printerlist::xmlToJson(list, json) || json.empty()) json = "{}";
  return jsonRaw(json);
}

// str[0] selects the operation; an unknown operation, like printTo, answers an empty result.
std::string PrintBridgeMethods::hdfApi(const Request& r) {
  const std::string& op = r.str[0];
  std::string result;
  if (op == "printerList") {
    std::map<int, std::string> entries;
    printerlist::printerEntries(r.json ? printerlist::EntryForm::Json : printerlist::EntryForm::Xml, entries);
    for (const auto& [n, entry] : entries) {
      // Entry 1 becomes <I1>...</I1> in XML and "I1":{...} in JSON.
      std::string tag = "I" + std::to_string(n);
      if (r.json)
        result += (result.empty() ? "" : ",") + ("\"" + tag + "\":{" + entry + "}");
      else
        result += "<" + tag + ">" + entry + "</" + tag + ">";
    }
    // The entries without their object braces would leave the JSON reply unreadable.
    if (r.json) return jsonRaw("{" + result + "}");
    return xmlReply(true, result);
  }
  if (op == "toHtml" || op == "toPdf") {
    bool ok = false;
    // Converts the file str[1] into str[2]; the third integer is passed as an option only to the
    // HTML conversion.
    if (!isDrivePath(r.str[1]) && !isDrivePath(r.str[2])) {
      doclib::Library library(parts_.programFolder);
      // The JSON integer is 64 bits wide and is clamped into int.
      int option = static_cast<int>(std::clamp<long long>(r.hdfInt[2], INT32_MIN, INT32_MAX));
      ok = (op == "toPdf" ? doclib::convertToPdf(library, r.str[1], r.str[2])
                          : doclib::convertToHtml(library, r.str[1], r.str[2], option)) == 0;
    }
    result = ok ? "true" : "false";
  } else if (op == "printTo") {
    if (parts_.printDocumentTo) parts_.printDocumentTo(r.str[1], r.str[2]);
  }
  // An empty result is sent as an empty text, so the reply stays JSON.
  if (r.json) return jsonRaw(result.empty() ? "\"\"" : result);
  return xmlReply(true, result);
}

std::string PrintBridgeMethods::userState(const Request& r) {
  // Without a loginState part every field of the state text is empty.
  LoginState s = parts_.loginState ? parts_.loginState() : LoginState{};
  std::string state =
      format(text::kUserState, s.employeeNumber.c_str(), s.host.c_str(), s.token.c_str(), s.verifyCode.c_str());
  return r.json ? jsonReply(0, jsonPath(state)) : xmlReply(true, xmlText(state));
}

std::string PrintBridgeMethods::cookie(const Request& r) {
  std::string value;
  // "get" reads the key str[1] from the cookie section, at most 128 bytes; any other word writes
  // str[2] under a non-empty key and answers an empty value.
  if (r.str[0] == "get") {
    value = ini::getString(text::kCookieSection, r.str[1], "", 128, parts_.profilePath);
  } else if (!r.str[1].empty()) {
    ini::writeString(text::kCookieSection, r.str[1], r.str[2], parts_.profilePath);
  }
  // Both request forms get the JSON reply.
  return jsonReply(0, bridge::jsonEscape(value));
}

}  // namespace qor::printbridge
