// Win32 stand-in internals: one owner for a POSIX file descriptor.
#pragma once

#include <unistd.h>

#include <utility>

namespace win32_stub::internal {

// Closes its descriptor (when not negative) on destruction.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Hands the descriptor to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace win32_stub::internal
