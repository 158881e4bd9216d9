// Writing to a line with a time-out: the poll loop and the drain wait.
#include "platform/serial/posix/comm_write.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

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
};

// Hands over what the line takes. kDone once every byte is handed over.
Progress HandOver(LineIo& io, timing::Countdown& wait, int fd, PendingWrite& write, int& error) {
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
    const int left = wait.Left();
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
Progress Drain(LineIo& io, timing::Countdown& wait, int fd) {
  for (;;) {
    const long queued = io.OutputQueued(fd);
    if (queued <= 0) return Progress::kDone;
    if (!wait.Pause(timing::kDrainPoll)) return Progress::kTimedOut;
  }
}

}  // namespace

LineIo& SystemLineIo() {
  static SystemIo io;
  return io;
}

Progress DriveWrite(LineIo& io, timing::Clock& clock, int fd, PendingWrite& write, timing::Milliseconds timeout,
                    int& error) {
  timing::Countdown wait(clock, timeout);
  const Progress handed = HandOver(io, wait, fd, write, error);
  if (handed != Progress::kDone) return handed;
  return Drain(io, wait, fd);
}

}  // namespace platform::comm_write
