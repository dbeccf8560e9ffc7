#pragma once
// What a job's server values become on this side: the address a job file is downloaded from and the
// extension of its local copy. The values are the server's and may hold anything; they must neither
// change the address nor lead the file out of the temporary folder.
#include <string>
#include <string_view>

namespace qor::print {

// Percent-encodes what cannot stand in a URL's query value.
std::string queryValue(std::string_view text);

// "<base>GetFile.aspx?UID=%s&SID=%s&IDX=%s&LID=%s" with each value percent-encoded.
std::string getFileUrl(std::string_view base, std::string_view uid, std::string_view sid, std::string_view idx,
                       std::string_view lid);

// A server-given extension made safe as the tail of a local file name: "." in front unless it has one,
// no separators; `whenMissing` when nothing is left of it.
std::string safeExtension(std::string_view ext, std::string_view whenMissing = "");

}  // namespace qor::print
