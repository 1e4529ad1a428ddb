// The owner of a file descriptor.
#pragma once

#include <unistd.h>
#include <utility>

namespace Kiv {

/// Closes its descriptor when it goes. It holds none if it was given a negative number, such as a failed `open`'s.
class OwnedFd {
public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~OwnedFd() {
    if (*this) ::close(fd_);
  }

  explicit operator bool() const { return fd_ >= 0; }
  int get() const { return fd_; }
  /// Hands the descriptor over, still open.
  int release() { return std::exchange(fd_, -1); }

private:
  int fd_ = -1;
};

} // namespace Kiv
