#include "platform/named_objects.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

namespace qor {

namespace {

// Byte 0 of every object carries the holders' locks: each holder keeps a read lock; a holder that
// finds no other (it can take the write lock) is the first and prepares the object. Byte 1 is the
// guard that makes joining and leaving one step each. Open-file-description locks belong to the
// descriptor, so two holds inside one process count as two, and a process's death drops its holds.
constexpr off_t kHolders = 0;
constexpr off_t kGuard = 1;

bool setLock(int fd, short type, off_t at, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Whether any descriptor other than fd holds a lock on the holders' byte.
bool othersHold(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kHolders;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

std::string devShmPath(const std::string& posixName) {
  return "/dev/shm" + posixName;
}

// True when the descriptor still is the object the name refers to (a leaving holder may have
// removed the name between our open and our lock).
bool stillNamed(int fd, const std::string& posixName) {
  struct stat a {
  }, b{};
  if (fstat(fd, &a) != 0 || stat(devShmPath(posixName).c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool isGlobal(std::string_view name) {
  return name.size() >= 7 && name.substr(0, 7) == "Global\\";
}

}  // namespace

std::string posixObjectName(std::string_view name, std::string_view kind) {
  std::string scope;
  if (isGlobal(name)) {
    name.remove_prefix(7);
    scope = "global";
  } else {
    if (name.size() >= 6 && name.substr(0, 6) == "Local\\") name.remove_prefix(6);
    scope = "u" + std::to_string(static_cast<unsigned long>(getuid()));
  }
  std::string out = "/qor-" + std::string(kind) + "-" + scope + "-";
  for (unsigned char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
        c == '.' || c >= 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // Separators and other specials become %XX, so distinct names stay distinct.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  if (out.size() > 250) out.resize(250);
  return out;
}

class NamedObjectHold {
 public:
  // Joins the object (creating it when needed). prepareFirst runs, under the guard, when no live
  // holder existed before; it may fail the join. existedBefore tells whether a live holder was found.
  static std::unique_ptr<NamedObjectHold> acquire(const std::string& posixName, bool& existedBefore,
                                                  const std::function<bool(int)>& prepareFirst) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      int fd = shm_open(posixName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) return nullptr;
      if (!setLock(fd, F_WRLCK, kGuard, true)) {
        close(fd);
        return nullptr;
      }
      if (!stillNamed(fd, posixName)) {
        close(fd);  // drops the guard with it
        continue;
      }
      bool first = setLock(fd, F_WRLCK, kHolders, false);
      existedBefore = !first;
      bool ok = true;
      if (first) ok = prepareFirst(fd);
      // Turning the write lock into a read lock is one atomic step for record locks.
      if (ok) ok = setLock(fd, F_RDLCK, kHolders, false);
      if (!ok) {
        if (first) shm_unlink(posixName.c_str());
        close(fd);
        return nullptr;
      }
      setLock(fd, F_UNLCK, kGuard, false);
      auto hold = std::unique_ptr<NamedObjectHold>(new NamedObjectHold);
      hold->fd_ = fd;
      hold->posixName_ = posixName;
      return hold;
    }
    return nullptr;
  }

  // Whether a live holder holds the object the descriptor refers to.
  static bool held(int fd) { return othersHold(fd); }

  ~NamedObjectHold() {
    if (fd_ < 0) return;
    // The last holder removes the name, so no later start finds a leftover.
    if (setLock(fd_, F_WRLCK, kGuard, true)) {
      if (stillNamed(fd_, posixName_) && setLock(fd_, F_WRLCK, kHolders, false)) shm_unlink(posixName_.c_str());
    }
    close(fd_);
  }

  int fd() const { return fd_; }

 private:
  NamedObjectHold() = default;
  int fd_ = -1;
  std::string posixName_;
};

namespace {

uint8_t* mapArea(int fd, size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

off_t objectSize(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? st.st_size : -1;
}

}  // namespace

std::unique_ptr<SharedMemory> SharedMemory::create(std::string_view name, size_t size, bool* alreadyExisted) {
  if (size == 0) return nullptr;
  bool existed = false;
  auto hold = NamedObjectHold::acquire(posixObjectName(name, "shm"), existed, [&](int fd) {
    // A fresh object, or one whose creators have all gone: it starts zeroed. It is never shrunk,
    // since a reader that opened it while its creator lived may still have it mapped.
    off_t have = objectSize(fd);
    if (have < 0) return false;
    if (static_cast<size_t>(have) < size && ftruncate(fd, static_cast<off_t>(size)) != 0) return false;
    uint8_t* p = mapArea(fd, size);
    if (!p) return false;
    std::memset(p, 0, size);
    munmap(p, size);
    return true;
  });
  if (!hold) return nullptr;
  off_t have = objectSize(hold->fd());
  if (have < 0 || static_cast<size_t>(have) < size) return nullptr;
  uint8_t* data = mapArea(hold->fd(), size);
  if (!data) return nullptr;
  auto area = std::unique_ptr<SharedMemory>(new SharedMemory);
  area->name_ = std::string(name);
  area->data_ = data;
  area->size_ = size;
  area->hold_ = std::move(hold);
  if (alreadyExisted) *alreadyExisted = existed;
  return area;
}

std::unique_ptr<SharedMemory> SharedMemory::open(std::string_view name, size_t size) {
  if (size == 0) return nullptr;
  int fd = shm_open(posixObjectName(name, "shm").c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  uint8_t* data = nullptr;
  off_t have = objectSize(fd);
  if (NamedObjectHold::held(fd) && have >= 0 && static_cast<size_t>(have) >= size) data = mapArea(fd, size);
  close(fd);  // the mapping stays valid without it
  if (!data) return nullptr;
  auto area = std::unique_ptr<SharedMemory>(new SharedMemory);
  area->name_ = std::string(name);
  area->data_ = data;
  area->size_ = size;
  return area;
}

SharedMemory::~SharedMemory() {
  if (data_) munmap(data_, size_);
}

std::unique_ptr<SharedMemory> createSharedMemory(std::string_view firstChoice, std::string_view fallback, size_t size) {
  if (auto area = SharedMemory::create(firstChoice, size)) return area;
  return SharedMemory::create(fallback, size);
}

std::unique_ptr<NamedMutex> NamedMutex::create(std::string_view name) {
  bool existed = false;
  auto hold = NamedObjectHold::acquire(posixObjectName(name, "mutex"), existed, [](int) { return true; });
  if (!hold) return nullptr;
  auto mutex = std::unique_ptr<NamedMutex>(new NamedMutex);
  mutex->name_ = std::string(name);
  mutex->alreadyExisted_ = existed;
  mutex->hold_ = std::move(hold);
  return mutex;
}

bool NamedMutex::exists(std::string_view name) {
  int fd = shm_open(posixObjectName(name, "mutex").c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return false;
  bool held = NamedObjectHold::held(fd);
  close(fd);
  return held;
}

NamedMutex::~NamedMutex() = default;

}  // namespace qor
