/*
 * Watches a folder tree with one inotify descriptor and maps each watch descriptor to its folder
 * path, so an event's name can be joined into a full path. open watches the root and, through
 * addTree, every subfolder present then. wait adds watches for folders created or moved in later.
 * An eventfd made in the constructor lets wake end a blocked poll from another thread.
 */
#include "platform/folder_watch.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qor {
namespace {
// IN_MODIFY, IN_CREATE and IN_ATTRIB on files only wake the poll. wait reports files only for
// IN_CLOSE_WRITE and IN_MOVED_TO.
constexpr uint32_t kFolderMask = IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_CREATE | IN_ATTRIB | IN_DELETE_SELF;
}

FolderWatch::FolderWatch() {
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

FolderWatch::~FolderWatch() {
  close();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void FolderWatch::close() {
  if (notifyFd_ >= 0) ::close(notifyFd_);
  notifyFd_ = -1;
  folders_.clear();
}

bool FolderWatch::open(const std::string& folder, std::string& error) {
  close();
  notifyFd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (notifyFd_ < 0) {
    error = std::strerror(errno);
    return false;
  }
  int wd = inotify_add_watch(notifyFd_, folder.c_str(), kFolderMask);
  if (wd < 0) {
    error = std::strerror(errno);
    close();
    return false;
  }
  folders_[wd] = folder;
  addTree(folder);
  return true;
}

void FolderWatch::addTree(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (e->d_type != DT_DIR) continue;
    std::string sub = folder + "/" + name;
    int wd = inotify_add_watch(notifyFd_, sub.c_str(), kFolderMask | IN_ONLYDIR);
    if (wd >= 0) {
      folders_[wd] = sub;
      // Recursing covers the whole subtree. A folder whose watch cannot be added is skipped
      // together with everything below it.
      addTree(sub);
    }
  }
  closedir(dir);
}

void FolderWatch::wake() {
  if (wakeFd_ < 0) return;
  uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

FolderWatch::Wait FolderWatch::wait(int timeoutMs, std::vector<Change>& changes, std::string& error) {
  changes.clear();
  if (notifyFd_ < 0) {
    error = "not watching";
    return Wait::Failed;
  }
  pollfd fds[2] = {{notifyFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  int n = ::poll(fds, 2, timeoutMs);
  if (n < 0) {
    if (errno == EINTR) return Wait::Timeout;
    error = std::strerror(errno);
    return Wait::Failed;
  }
  if (n == 0) return Wait::Timeout;
  // A pending wake wins: its counter is drained and Woken is returned even when inotify events are
  // ready too, and those stay queued for the next wait.
  if (fds[1].revents & POLLIN) {
    uint64_t count;
    [[maybe_unused]] auto r = ::read(wakeFd_, &count, sizeof count);
    return Wait::Woken;
  }
  // The non-blocking descriptor is read until EAGAIN, so one call collects every queued event.
  alignas(inotify_event) char buffer[16 * 1024];
  while (true) {
    ssize_t got = ::read(notifyFd_, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EAGAIN || errno == EINTR) break;
      error = std::strerror(errno);
      return Wait::Failed;
    }
    if (got == 0) break;
    for (char* p = buffer; p < buffer + got;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      // Records vary in length, a header plus len bytes of name, so p steps over both.
      p += sizeof(inotify_event) + ev->len;
      auto it = folders_.find(ev->wd);
      if (it == folders_.end()) continue;
      // IN_IGNORED arrives when a watch is removed, for example when its folder is deleted.
      // Erasing the entry keeps the map to live watches only.
      if (ev->mask & IN_IGNORED) {
        folders_.erase(it);
        continue;
      }
      if (ev->len == 0) continue;
      std::string path = it->second + "/" + ev->name;
      if (ev->mask & IN_ISDIR) {
        if (ev->mask & (IN_CREATE | IN_MOVED_TO)) {
          int wd = inotify_add_watch(notifyFd_, path.c_str(), kFolderMask | IN_ONLYDIR);
          if (wd >= 0) {
            folders_[wd] = path;
            addTree(path);
          }
        }
        continue;
      }
      if (ev->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
        bool renamed = (ev->mask & IN_MOVED_TO) != 0;
        // Back-to-back entries with the same path and kind are merged, so two close-write events
        // on one file in a row give a single Change.
        if (!changes.empty() && changes.back().path == path && changes.back().renamedTo == renamed) continue;
        changes.push_back({path, renamed});
      }
    }
  }
  return Wait::Changed;
}

}  // namespace qor
