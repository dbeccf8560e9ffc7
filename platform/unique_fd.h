#pragma once
// Owning a file descriptor, and writing a whole buffer to one. Header-only, so the separate programs
// and the stand-alone libraries use it without linking more of the platform layer.
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <string_view>

namespace qor {

// Closes the descriptor it holds when it goes out of scope; -1 holds none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }
  // Gives the descriptor up without closing it.
  int release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the held descriptor (if any) and holds fd instead.
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

namespace detail {

template <class Write>
bool writeAllWith(Write write, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace detail

// Writes every byte, going on after partial writes and interrupted calls. False on an error or when
// the descriptor takes nothing more (a write of 0 bytes); how much went out is then unknown.
inline bool writeAll(int fd, const void* data, size_t size) {
  return detail::writeAllWith([fd](const char* p, size_t n) { return ::write(fd, p, n); }, data, size);
}

// The same for a connected socket, without SIGPIPE when the peer has gone (the call fails instead).
inline bool sendAll(int fd, std::string_view bytes) {
  return detail::writeAllWith([fd](const char* p, size_t n) { return ::send(fd, p, n, MSG_NOSIGNAL); }, bytes.data(),
                              bytes.size());
}

inline bool writeAll(int fd, std::string_view bytes) {
  return writeAll(fd, bytes.data(), bytes.size());
}

}  // namespace qor
