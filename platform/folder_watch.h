#pragma once
// Watching a folder tree for changed files through inotify. Sub-folders are watched too, also those
// made after the start. One thread waits; any thread may wake it.
#include <map>
#include <string>
#include <vector>

namespace qor {

class FolderWatch {
 public:
  struct Change {
    std::string path;
    bool renamedTo = false;  // moved into the tree under this name; otherwise written to
  };
  enum class Wait { Changed, Timeout, Woken, Failed };

  FolderWatch();
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Starts watching folder and everything below it; false with the reason in error.
  bool open(const std::string& folder, std::string& error);
  bool isOpen() const { return notifyFd_ >= 0; }
  int handle() const { return notifyFd_; }
  void close();
  // Waits up to timeoutMs (-1 without end) for changes; Changed fills `changes` with the files written
  // or renamed into the tree, in order (it may be empty when only folders changed).
  Wait wait(int timeoutMs, std::vector<Change>& changes, std::string& error);
  // Ends a wait in progress (or the next one) with Woken.
  void wake();

 private:
  void addTree(const std::string& folder);
  int notifyFd_ = -1;
  int wakeFd_ = -1;
  std::map<int, std::string> folders_;  // watch descriptor -> folder (only the waiting thread uses it)
};

}  // namespace qor
