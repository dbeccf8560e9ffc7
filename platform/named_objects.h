#pragma once
// Named kernel objects shared between the suite's processes: shared memory areas and
// single-instance mutexes.
//
// Names keep the Windows spelling. A name beginning "Global\" is machine-wide; any other name
// (with or without "Local\") belongs to the current user. Each object is a POSIX shared-memory
// object whose holders keep a lock on it, so an object lives exactly as long as some live process
// holds it: a process that crashes drops its hold with its last descriptor, and the next start
// neither finds a stale object nor is blocked by one.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qor {

// The POSIX object name ("/qor-...") for a Windows object name, of the given kind ("shm", "mutex").
std::string posixObjectName(std::string_view name, std::string_view kind);

// A hold on one named object: held while it exists, dropped when it is destroyed.
class NamedObjectHold;

// A named shared memory area, mapped read-write for its whole life.
class SharedMemory {
 public:
  static constexpr size_t kAreaSize = 1024000;

  // Creates the area or joins a live one of the same name (alreadyExisted then tells). An area left
  // behind by creators that have all ended is replaced by a fresh, zeroed one. nullptr on failure
  // (for "Global\" names: when another user holds the machine-wide object).
  static std::unique_ptr<SharedMemory> create(std::string_view name, size_t size = kAreaSize,
                                              bool* alreadyExisted = nullptr);
  // Opens an area that a live creator holds and that is at least `size` bytes; nullptr otherwise.
  // An opener does not keep the area alive.
  static std::unique_ptr<SharedMemory> open(std::string_view name, size_t size = kAreaSize);

  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  const std::string& name() const { return name_; }

 private:
  SharedMemory() = default;
  std::string name_;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  int fd_ = -1;
  std::unique_ptr<NamedObjectHold> hold_;  // creators only
};

// The first name of the two that can be created: the way the tools create their areas
// ("Global\..." first, a per-user name when that fails).
std::unique_ptr<SharedMemory> createSharedMemory(std::string_view firstChoice, std::string_view fallback,
                                                 size_t size = SharedMemory::kAreaSize);

// A named mutex as the tools use it: to mark that one copy runs. Creating it when it exists already
// gives a handle that does not own it (alreadyExisted() tells, like ERROR_ALREADY_EXISTS); it exists
// while any handle to it is open, and the owner's death ends its ownership.
class NamedMutex {
 public:
  // nullptr only when the object cannot be made at all.
  static std::unique_ptr<NamedMutex> create(std::string_view name);
  // Whether a mutex of that name exists (opening it by name would succeed).
  static bool exists(std::string_view name);

  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  bool alreadyExisted() const { return alreadyExisted_; }
  const std::string& name() const { return name_; }

 private:
  NamedMutex() = default;
  std::string name_;
  bool alreadyExisted_ = false;
  std::unique_ptr<NamedObjectHold> hold_;
};

}  // namespace qor
