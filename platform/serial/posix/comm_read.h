// Reading from a line against a deadline: take what has come, then wait in
// poll() for more until the end rules say the read is over, never past the
// moment they set.
#pragma once

#include <cstddef>
#include <string>

#include "platform/runtime/timing.h"
#include "platform/serial/comm.h"

namespace platform::comm_read {

// The system calls a read uses, so that tests can stage partial reads and
// interrupted calls without a device; the clock is the read's other seam.
class ReadIo {
 public:
  virtual ~ReadIo() = default;
  // ::read: the count read, 0 at the end of the data, or -1 with errno.
  virtual long Read(int fd, unsigned char* bytes, std::size_t count) = 0;
  // Waits at most `timeout_ms` for bytes to read: 1 when there are some (or
  // the line reports an error, which the next read tells), 0 when the time
  // ran out, -1 with errno.
  virtual int WaitReadable(int fd, int timeout_ms) = 0;
};

// The real system calls.
ReadIo& SystemReadIo();

enum class Ending { kComplete, kTimedOut, kFailed };

// Reads from the line on `fd` into `answer` until it holds `count` bytes or
// ends with the end bytes of `end` (kComplete), until the time rules of
// `end` are met (kTimedOut), or until the line fails (kFailed; `error` holds
// errno, and a line whose data ended counts as EIO). Bytes that came in the
// same read behind the end bytes go to `excess`. Interrupted calls are
// retried; the clock is asked again after every wait, so a wait that ends
// early never ends the read.
Ending DriveRead(ReadIo& io, timing::Clock& clock, int fd, std::size_t count, const ReadEnd& end,
                 std::string& answer, std::string& excess, int& error);

}  // namespace platform::comm_read
