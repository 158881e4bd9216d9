// Writing to a line with a deadline: hand every byte over, then wait for the
// line's output queue to drain, and never block past the deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

namespace platform::comm_write {

using Clock = std::chrono::steady_clock;

// The system calls and the clock a write uses, so that tests can stage short
// writes, a stalled line and an expired deadline without a device and
// without waiting.
class LineIo {
 public:
  virtual ~LineIo() = default;
  // ::write: the count handed over, or -1 with errno.
  virtual long Write(int fd, const unsigned char* bytes, std::size_t count) = 0;
  // Waits at most `timeout_ms` for room in the output queue: 1 when there is
  // room, 0 when the time ran out, -1 with errno.
  virtual int WaitWritable(int fd, int timeout_ms) = 0;
  // Bytes still in the line's output queue, or -1 with errno when the driver
  // cannot tell.
  virtual long OutputQueued(int fd) = 0;
  // Lets `ms` milliseconds pass while the queue drains.
  virtual void Pause(int ms) = 0;
  virtual Clock::time_point Now() = 0;
};

// The real system calls and the monotonic clock.
LineIo& SystemLineIo();

// A write under way: the layer's own copy of the bytes and how many of them
// the line has taken.
struct PendingWrite {
  std::vector<unsigned char> bytes;
  std::size_t sent = 0;
};

enum class Progress { kDone, kTimedOut, kFailed };

// How often a draining output queue is looked at, in milliseconds.
inline constexpr int kDrainPollMs = 5;

// Hands the unsent bytes of `write` to the line on `fd` and then waits for
// the output queue to drain, both until `deadline`. kDone: all bytes handed
// over and the queue empty. kTimedOut: the deadline came first; `write`
// tells how far it got and can be driven on later. kFailed: the line
// refused the write; `error` holds errno. Interrupted calls are retried.
Progress DriveWrite(LineIo& io, int fd, PendingWrite& write, Clock::time_point deadline, int& error);

}  // namespace platform::comm_write
