// Writing to a line with a deadline: the poll loop and the drain wait.
#include "platform/serial/posix/comm_write.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace platform::comm_write {
namespace {

class SystemIo final : public LineIo {
 public:
  long Write(int fd, const unsigned char* bytes, std::size_t count) override {
    return ::write(fd, bytes, count);
  }
  int WaitWritable(int fd, int timeout_ms) override {
    pollfd p{fd, POLLOUT, 0};
    const int r = ::poll(&p, 1, timeout_ms);
    // An error or hang-up condition counts as ready: the next write reports it.
    return r;
  }
  long OutputQueued(int fd) override {
    int queued = 0;
    return ::ioctl(fd, TIOCOUTQ, &queued) == 0 ? queued : -1;
  }
  void Pause(int ms) override { ::poll(nullptr, 0, ms); }
  Clock::time_point Now() override { return Clock::now(); }
};

// Whole milliseconds left until `deadline`, rounded up so that a wait never
// ends just short of it; 0 when it has passed.
int MillisecondsLeft(LineIo& io, Clock::time_point deadline) {
  const auto now = io.Now();
  if (deadline <= now) return 0;  // also for the earliest time point, which a subtraction would overflow
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

// Hands over what the line takes. kDone once every byte is handed over.
Progress HandOver(LineIo& io, int fd, PendingWrite& write, Clock::time_point deadline, int& error) {
  while (write.sent < write.bytes.size()) {
    const long n = io.Write(fd, write.bytes.data() + write.sent, write.bytes.size() - write.sent);
    if (n > 0) {
      write.sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      error = errno;
      return Progress::kFailed;
    }
    const int left = MillisecondsLeft(io, deadline);
    if (left == 0) return Progress::kTimedOut;
    if (io.WaitWritable(fd, left) < 0 && errno != EINTR) {
      error = errno;
      return Progress::kFailed;
    }
  }
  return Progress::kDone;
}

// Waits for the output queue to drain. A driver that cannot report its queue
// counts as drained: there is nothing to wait on.
Progress Drain(LineIo& io, int fd, Clock::time_point deadline) {
  for (;;) {
    const long queued = io.OutputQueued(fd);
    if (queued <= 0) return Progress::kDone;
    const int left = MillisecondsLeft(io, deadline);
    if (left == 0) return Progress::kTimedOut;
    io.Pause(std::min(left, kDrainPollMs));
  }
}

}  // namespace

LineIo& SystemLineIo() {
  static SystemIo io;
  return io;
}

Progress DriveWrite(LineIo& io, int fd, PendingWrite& write, Clock::time_point deadline, int& error) {
  const Progress handed = HandOver(io, fd, write, deadline, error);
  if (handed != Progress::kDone) return handed;
  return Drain(io, fd, deadline);
}

}  // namespace platform::comm_write
