#pragma once
// Where things are: the running program, its install folder, the suite's data folder and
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

// The folder that holds the suite's data folders: QOR_PUBLIC_DIR when set, else the user's own data
// folder $XDG_DATA_HOME/qor (normally ~/.local/share/qor); no trailing separator. The data holds
// remembered passwords, login tokens in logs and users' files, so it is kept out of the Public
// folder that desktops offer for sharing.
std::string dataRootFolder();
// Where earlier versions kept the data: the XDG public-share folder, else ~/Public (no trailing
// separator).
std::string legacyPublicFolder();
// The data folder of a suite installed in a folder named `installName`: dataRootFolder() + "/" +
// installName, created level by level with new levels readable by their owner only. A data folder
// that an earlier version left in the Public folder is moved over first (only when QOR_PUBLIC_DIR
// does not name the place). Empty when the folder cannot be made.
std::string settleDataFolder(std::string_view installName);

// Outcome of moving a folder to a place that must not exist yet.
enum class FolderMove { Moved, NothingToMove, TargetExists, Failed };
// Moves the folder `from` to `to` unless `to` exists already (which is never overwritten). Within
// one file system by rename; across file systems by a copy into a staging folder beside `to` that
// becomes `to` only once complete, after which `from` is removed. A move that fails half-way leaves
// `from` whole; the moved folder and what it holds are made readable by their owner only.
FolderMove moveFolderOnce(std::string_view from, std::string_view to);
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
// The same, but the levels it creates are readable by their owner only (0700).
bool createPrivateFolderLevels(std::string_view path);
// Takes the group's and others' rights away from a file or folder; false when that failed.
bool makeOwnerOnly(std::string_view path);
// Reads/writes a whole file as bytes; false on failure (the write replaces the file).
bool readWholeFile(std::string_view path, std::string& out);
bool writeWholeFile(std::string_view path, std::string_view bytes);
bool copyFileOver(std::string_view from, std::string_view to);

}  // namespace qor
