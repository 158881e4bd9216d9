// Standard input and output on file descriptors 0 and 1, retrying
// interrupted calls.
#include "platform/host/rawio.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

long ProcessIo::Read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

void ProcessIo::Write(std::string_view bytes) {
  // One logical write; the loop only finishes what a signal or a full pipe
  // interrupted, so the bytes on the wire are exactly these.
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ProcessIo::CloseOutput() {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  while (::dup2(null, STDOUT_FILENO) < 0 && errno == EINTR) {
  }
  ::close(null);
}

}  // namespace platform
