#pragma once
// The printer list the print tool sends with every wait request and offers to browser pages:
// the XML <LIST> of <PRINTER> entries, the per-printer entries of hdfapi printerList, the port
// cache in the profile (section EnumeratePrinters) and the cached list used when ReadCach is set.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_sink.h"
#include "platform/json_escape.h"
#include "platform/printers.h"

namespace qor::printerlist {

// Texts of the printer list, each in one place.
namespace text {
inline constexpr const char* kListBegin = "<LIST>";
inline constexpr const char* kListEnd = "</LIST>";
inline constexpr const char* kDefaultEntry =
    "\t<PRINTER Default='true'>\r\n\t\t<NAME>%s</NAME>\r\n\t\t<PORT>%s</PORT><DUPLEX>%d</DUPLEX><COLOR>%d</COLOR>%s"
    "\r\n\t</PRINTER>\r\n";
inline constexpr const char* kOtherEntry =
    "\t<PRINTER>\r\n\t\t<NAME>%s</NAME>\r\n\t\t<PORT>%s</PORT><DUPLEX>%d</DUPLEX><COLOR>%d</COLOR>%s"
    "\r\n\t</PRINTER>\r\n";
inline constexpr const char* kJsonDefaultEntry =
    "\"Default\":true,\"NAME\":\"%s\",\"PORT\":\"%s\",\"DUPLEX\":%d,\"PAPERSRC\":%s";
inline constexpr const char* kJsonOtherEntry =
    "\"Default\":false,\"NAME\":\"%s\",\"PORT\":\"%s\",\"DUPLEX\":%d,\"PAPERSRC\":%s";
inline constexpr const char* kXmlDefaultEntry =
    "<PRINTER Default='true'><NAME>%s</NAME><PORT>%s</PORT><DUPLEX>%d</DUPLEX>%s</PRINTER>";
inline constexpr const char* kXmlOtherEntry = "<PRINTER><NAME>%s</NAME><PORT>%s</PORT><DUPLEX>%d</DUPLEX>%s</PRINTER>";
inline constexpr const char* kPortSection = "EnumeratePrinters";
inline constexpr const char* kDebugSection = "DEBUG";
inline constexpr const char* kReadCacheKey = "ReadCach";
inline constexpr const char* kSearchStart = "開始搜尋已連結印表機";
inline constexpr const char* kSearchDone = "完成搜尋已連結印表機(%s)";
inline constexpr const char* kFromProfile = "使用組態檔紀錄的印表機";
inline constexpr const char* kFromNetwork = "網路搜尋可用印表機";
}  // namespace text

// & < > " as XML entities (printer names in the list).
std::string xmlEscapeName(std::string_view s);
// The bridge's full JSON escape (platform/json_escape.h).
using qor::jsonEscape;

// The printer's port (device URI, or printer URI); false when the printer cannot be asked.
bool printerPort(std::string_view printer, std::string& port);
// "<PAPER_SOURCE><ITEM NAME='..' ID='n' />...</PAPER_SOURCE>", at most 10 bins.
void paperSourcesXml(std::string& out, std::string_view printer, std::string_view port);
// {"ITEM":{"NAME":"..","ID":"n"},"ITEM":{...}} (the key repeats).
void paperSourcesJson(std::string& out, std::string_view printer, std::string_view port);
// The same two forms of a list of sources already read.
std::string sourcesXml(const std::vector<printers::PaperSource>& sources);
std::string sourcesJson(const std::vector<printers::PaperSource>& sources);

// Builds the list (or with portsOnly only refreshes the port cache in the profile).
// A failed enumeration yields "<LIST></LIST>".
void enumeratePrinters(std::string& listText, std::string_view profilePath, bool portsOnly);
// The list from the profile's port cache alone: no printer is enumerated, nothing is written.
void cachedPrinterList(std::string& listText, std::string_view profilePath);
// The start-up list: cached when ReadCach is non-zero, else enumerated; logs what it did.
std::string startupPrinterList(std::string_view profilePath, LogSink& log);

enum class EntryForm { Json, Xml };
// hdfapi printerList: one entry per printer, numbered from 0 in enumeration order.
void printerEntries(EntryForm form, std::map<int, std::string>& out);

// The XML-to-JSON rule of bridge enumprinters. False (and out "") when the XML does not parse.
bool xmlToJson(std::string_view xml, std::string& out);

}  // namespace qor::printerlist
