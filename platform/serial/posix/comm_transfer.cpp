// Writing to a port and reading from it, each within the time it is given.
#include "platform/serial/posix/comm_posix.h"

#include <algorithm>
#include <string>

namespace platform {

using namespace posix_detail;

WriteEnd PosixComm::WriteFile(CommHandle handle, const unsigned char* bytes, std::uint32_t count,
                              std::uint32_t timeout_ms, std::uint32_t& written) {
  written = 0;
  const auto port = Find(handle);
  if (!port) return WriteEnd::kFailed;
  std::lock_guard lock(port->writing);
  if (port->write_outstanding) {
    Fail("a write to " + port->path + " is still outstanding");
    return WriteEnd::kFailed;
  }
  // Outstanding before the line has a byte of it, and armed with it, so that
  // the event wait reports the queue as emptied only once the write is over.
  port->write_outstanding = true;
  port->tx_armed = true;
  comm_write::PendingWrite write{{bytes, count}, 0};
  int error = 0;
  const comm_write::Progress progress =
      comm_write::DriveWrite(io_, clock_, port->fd, write, timing::Milliseconds(timeout_ms), error);
  written = static_cast<std::uint32_t>(write.sent);
  // A write that did not finish may have bytes in the driver's queue still:
  // it stays outstanding, so that a purge or the close discards them.
  if (progress == comm_write::Progress::kDone) port->write_outstanding = false;
  Wake(*port);
  switch (progress) {
    case comm_write::Progress::kDone:
      return WriteEnd::kDone;
    case comm_write::Progress::kTimedOut:
      Fail("write to " + port->path + " timed out after " + std::to_string(timeout_ms) + " ms");
      return WriteEnd::kTimedOut;
    case comm_write::Progress::kFailed:
      break;
  }
  Fail("write to " + port->path + " failed: " + Reason(error));
  return WriteEnd::kFailed;
}

namespace {

// A read of one port: the bytes the line-event wait has taken into the
// port's own queue come first, then the driver's, each taken under the
// port's event lock so that the wait's bookkeeping stays true.
class PortReadIo final : public comm_read::ReadIo {
 public:
  PortReadIo(comm_read::ReadIo& io, PosixPort& port) : io_(io), port_(port) {}

  long Read(int fd, unsigned char* bytes, std::size_t count) override {
    std::lock_guard lock(port_.events);
    long n = 0;
    if (!port_.received.empty()) {
      const auto first = port_.received.begin();
      n = static_cast<long>(std::min(count, port_.received.size()));
      std::copy(first, first + n, bytes);
      port_.received.erase(first, first + n);
    } else {
      n = io_.Read(fd, bytes, count);  // the descriptor never blocks
      if (n <= 0) return n;
    }
    port_.receive_watch.Taken(static_cast<std::size_t>(n));
    return n;
  }
  int WaitReadable(int fd, int timeout_ms) override {
    bool watched = false;
    {
      std::lock_guard lock(port_.events);
      if (!port_.received.empty()) return 1;
      watched = (port_.mask & (EV_RXCHAR | EV_RXFLAG)) != 0;
    }
    constexpr int kSlice = static_cast<int>(timing::kReadSliceWhileWatched.count());
    return io_.WaitReadable(fd, watched ? std::min(timeout_ms, kSlice) : timeout_ms);
  }

 private:
  comm_read::ReadIo& io_;
  PosixPort& port_;
};

}  // namespace

bool PosixComm::ReadFile(CommHandle handle, unsigned char* bytes, std::uint32_t count, std::uint32_t& read,
                         const ReadEnd& end) {
  read = 0;
  const auto port = Find(handle);
  if (!port) return false;
  std::lock_guard lock(port->reading);
  PortReadIo io(read_io_ ? *read_io_ : comm_read::SystemReadIo(), *port);
  std::string answer, excess;
  int error = 0;
  const comm_read::Ending ending = comm_read::DriveRead(io, clock_, port->fd, count, end, answer, excess, error);
  if (!excess.empty()) {
    // Not this read's: they wait for the next one.
    std::lock_guard events(port->events);
    port->received.insert(port->received.begin(), excess.begin(), excess.end());
    port->receive_watch.Returned(excess.size());
  }
  std::copy(answer.begin(), answer.end(), bytes);
  read = static_cast<std::uint32_t>(answer.size());
  if (ending != comm_read::Ending::kFailed) return true;
  return Fail("cannot read " + port->path + ": " + Reason(error));
}

}  // namespace platform
