// Reading from a line against a deadline: the read loop and its wait.
#include "platform/serial/posix/comm_read.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>

#include "platform/serial/read_end.h"

namespace platform::comm_read {
namespace {

// Drains the descriptor into the answer until the end rules are met, and waits only when a read
// finds nothing. The loop reaches the line through ReadIo alone, with SystemIo as the plain
// system-call version. The descriptor must be non-blocking, since a blocking read could hold the
// loop past its deadline.
class SystemIo final : public ReadIo {
 public:
  long Read(int fd, unsigned char* bytes, std::size_t count) override { return ::read(fd, bytes, count); }
  int WaitReadable(int fd, int timeout_ms) override {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms);
  }
};

}  // namespace

ReadIo& SystemReadIo() {
  static SystemIo io;
  return io;
}

Ending DriveRead(ReadIo& io, timing::Clock& clock, int fd, std::size_t count, const ReadEnd& end,
                 std::string& answer, std::string& excess, int& error) {
  answer.clear();
  excess.clear();
  if (count == 0) return Ending::kComplete;
  const timing::TimePoint start = clock.Now();
  std::optional<timing::TimePoint> last_byte;
  unsigned char chunk[4096];
  for (;;) {
    // Asks for no more than is still missing: with count 5000 and 4096 bytes held, the next read
    // asks for 904.
    const long n = io.Read(fd, chunk, std::min(sizeof chunk, count - answer.size()));
    if (n > 0) {
      const std::string_view arrived(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(n));
      const read_end::Taken taken = read_end::Take(answer, arrived, end.EndBytes, count);
      answer.append(arrived.substr(0, taken.bytes));
      if (taken.complete) {
        excess.assign(arrived.substr(taken.bytes));
        return Ending::kComplete;
      }
      last_byte = clock.Now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      error = n == 0 ? EIO : errno;
      return Ending::kFailed;
    }
    // Worked out anew each round, because last_byte may have changed. Reached only when the line
    // is dry, so bytes already waiting are taken even after the time is up.
    const int left = read_end::Deadline(end, start, last_byte).PollTimeout(clock.Now());
    if (left == 0) return Ending::kTimedOut;
    if (io.WaitReadable(fd, left) < 0 && errno != EINTR) {
      error = errno;
      return Ending::kFailed;
    }
  }
}

}  // namespace platform::comm_read
