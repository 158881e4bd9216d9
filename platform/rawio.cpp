#include "platform/rawio.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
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

long MemoryIo::Read(char* buffer, std::size_t size) {
  ++reads;
  if (fail_reads) return -1;
  std::size_t n = std::min(size, input.size() - position);
  if (max_chunk) n = std::min(n, max_chunk);
  std::memcpy(buffer, input.data() + position, n);
  position += n;
  return static_cast<long>(n);
}

void MemoryIo::Write(std::string_view bytes) { writes.emplace_back(bytes); }

std::string MemoryIo::Output() const {
  std::string all;
  for (const auto& w : writes) all += w;
  return all;
}

}  // namespace platform
