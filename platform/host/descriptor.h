// An open file descriptor that closes itself, for everything in the host
// room that opens files or folders.
#pragma once

#include <unistd.h>

namespace platform {

class Descriptor {
 public:
  // Takes `fd` over; a negative value (a failed open) owns nothing.
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Closes now and says whether the close succeeded: for a written file, a
  // failed close can be a failed write.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

}  // namespace platform
