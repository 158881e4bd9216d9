// Writing to a line with a time-out: hand every byte over, then wait for the
// line's output queue to drain, and never block past the deadline.
#pragma once

#include <cstddef>
#include <span>

#include "platform/runtime/timing.h"

namespace platform::comm_write {

// The system calls a write uses, so that tests can stage short writes and a
// stalled line without a device; the clock is the write's other seam.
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
};

// The real system calls.
LineIo& SystemLineIo();

// A write under way: the caller's bytes and how many of them the line has
// taken.
struct PendingWrite {
  std::span<const unsigned char> bytes;
  std::size_t sent = 0;
};

enum class Progress { kDone, kTimedOut, kFailed };

// Hands the unsent bytes of `write` to the line on `fd` and then waits for
// the output queue to drain, both within `timeout`. The time-out starts
// counting the first time the line makes the write wait, so a write the
// line takes at once reads no clock. kDone: all bytes handed over and the
// queue empty. kTimedOut: the time ran out first; `write` tells how far it
// got and can be driven on later. kFailed: the line refused the write;
// `error` holds errno. Interrupted calls are retried.
Progress DriveWrite(LineIo& io, timing::Clock& clock, int fd, PendingWrite& write, timing::Milliseconds timeout,
                    int& error);

}  // namespace platform::comm_write
