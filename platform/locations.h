#pragma once
// Where things are: the running program, its install folder, the shared Public folder and
// temporary files. Paths are UTF-8 with '/' separators; folders handed out end with one.
#include <string>
#include <string_view>

namespace qor {

inline constexpr char kPathSeparator = '/';
// The platform's executable suffix ("" here; ".exe" on Windows).
inline constexpr std::string_view kExeSuffix = "";

std::string executablePath();
// Folder of the running executable, with a trailing separator.
std::string installFolder();
// A program's file name cut at the first ".exe" (case-insensitive); the whole name when there is none.
std::string moduleBaseName(std::string_view fileName);
// Everything up to and including the last separator ("" when there is none), and the rest.
std::string folderOf(std::string_view path);
std::string fileNameOf(std::string_view path);

// QOR_PUBLIC_DIR when set, else the XDG public-share folder, else ~/Public (no trailing separator).
std::string publicFolder();
// XDG documents folder, else ~/Documents (no trailing separator).
std::string documentsFolder();
// TMPDIR or /tmp, with a trailing separator.
std::string tempFolder();

// Creates a new empty file "<folder><prefix><unique>.tmp" and returns its path ("" on failure),
// as the platform's temporary-name call does.
std::string uniqueTempFileName(std::string_view folder, std::string_view prefix);

bool fileExists(std::string_view path);
bool folderExists(std::string_view path);
// Creates a folder level by level; true when it exists afterwards.
bool createFolderLevels(std::string_view path);
// Reads/writes a whole file as bytes; false on failure (the write replaces the file).
bool readWholeFile(std::string_view path, std::string& out);
bool writeWholeFile(std::string_view path, std::string_view bytes);
bool copyFileOver(std::string_view from, std::string_view to);

}  // namespace qor
