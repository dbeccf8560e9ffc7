#pragma once
// The private-profile (INI) operations the tools read and write their settings with.
// Files are text in the ANSI code page (see codepage.h); names and values cross this interface as UTF-8.
// Semantics follow the platform's private-profile functions:
//  - section and key names compare case-insensitively; blanks around names and values are trimmed;
//  - a value keeps any "=" after the first; one pair of enclosing quotes is dropped on read;
//  - comment lines and lines the engine does not understand are kept when the file is rewritten;
//  - writes rewrite the file through a temporary file and a rename, under an advisory lock, so
//    concurrent writers (threads or processes) never lose a key and a crash never tears the file;
//  - parsed content is cached per file and revalidated by the file's identity, size and modification
//    time, at most once per short interval (2 ms): writes through these calls are seen at once by the
//    whole process, changes made by other processes within that interval.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::ini {

// GetPrivateProfileString: the value cut to size-1 characters (UTF-16 code units), or the default
// (also cut) when the key or the file is missing. size 0 gives "".
std::string getString(std::string_view section, std::string_view key, std::string_view def, size_t size,
                      std::string_view file);

// With key = none: the section's key names; with section = none: the file's section names. The result
// is the zero-separated list the platform call fills in a buffer of `size` characters: names separated
// by '\0' and ended by two; names that do not fit are cut (the list is cut to size-2 and double-ended).
std::string getNameList(std::optional<std::string_view> section, size_t size, std::string_view file);
// The same names as a vector (no buffer limit).
std::vector<std::string> sectionNames(std::string_view file);
std::vector<std::string> keyNames(std::string_view section, std::string_view file);

// GetPrivateProfileInt: the decimal number at the start of the value (optional sign, leading blanks
// skipped); 0 when the value does not start with a digit; the default when the key is missing.
int getInt(std::string_view section, std::string_view key, int def, std::string_view file);

// WritePrivateProfileString: value = none deletes the key; key = none deletes the section.
// Creates the file, section and key as needed. False when the file cannot be written, or when a
// name or the value could not be read back as written (see imageWrite); the file is then untouched.
bool writeString(std::string_view section, std::optional<std::string_view> key, std::optional<std::string_view> value,
                 std::string_view file);

// For a file that other writers append to without the engine while it is open (a log file): a
// rewrite through a new file would lose what they append meanwhile. Sets section/key to
// compute(the value getString reads now, or none) under the engine's write lock, without replacing
// the file: the stored value is overwritten where it stands, padded with blanks to its line's end
// (a reader trims them); a file without the section gets the section and the key appended at its
// end in one write, the value padded to `room` bytes so that later values fit in place.
//   NoRoom: nothing written: the section exists without the key, or the stored value's line leaves
//           less than `room` bytes (or less than the new value needs); writeString can still set
//           it, replacing the file;
//   Failed: the file could not be read or written, or compute returned a line break.
enum class InPlace { Written, NoRoom, Failed };
InPlace updateInPlace(std::string_view section, std::string_view key, size_t room,
                      const std::function<std::string(std::optional<std::string_view>)>& compute,
                      std::string_view file);
// Whether updateInPlace can set a value of `room` bytes in the file as it is now (a missing file
// can: it gets the section appended).
bool canUpdateInPlace(std::string_view section, std::string_view key, size_t room, std::string_view file);

// Forgets cached content (tests that rewrite files behind the engine's back and read them at once).
void dropCache();
// The interval between two revalidations of a cached file; 0 checks the file on every read.
void setRevalidateInterval(std::chrono::nanoseconds interval);

// The engine on a byte image of a file instead of a file on disk: the same parser and the same
// rewrite as the file operations above (checks and fuzz targets drive these).
// The value of section/key as getString reads it (no size limit), or none when the key is missing.
std::optional<std::string> imageValue(std::string_view image, std::string_view section, std::string_view key);
std::vector<std::string> imageSectionNames(std::string_view image);
std::vector<std::string> imageKeyNames(std::string_view image, std::string_view section);
// Every setting a reader can see, in file order: section, key and value as getString reads them.
struct Setting {
  std::string section, key, value;
  bool operator==(const Setting&) const = default;
};
std::vector<Setting> imageSettings(std::string_view image);
// The bytes writeString would store for this image, or none when it refuses the names or the value
// (a line break in any of them, "=" in a key, "]" in a section name).
std::optional<std::string> imageWrite(std::string_view image, std::string_view section,
                                      std::optional<std::string_view> key, std::optional<std::string_view> value);

}  // namespace qor::ini
