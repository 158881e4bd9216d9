// Opening a port for exclusive use, waiting while another process holds it,
// and closing it again.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/serial/posix/comm_posix.h"
#include "platform/serial/posix/comm_queue.h"
#include "platform/serial/posix/comm_release.h"

namespace platform {

using namespace posix_detail;

namespace {

// Gives the descriptor back, clearing the exclusive flag first when this
// process set it, and leaving the release record before the descriptor
// number can go to another open.
int Release(int fd, bool set_exclusive, int release_slot) {
  if (set_exclusive) ::ioctl(fd, TIOCNXCL);
  port_release::Untrack(release_slot);
  return ::close(fd);
}

// How one try to have a device ended. kBusy: another process holds it, by
// its lock or its exclusive flag; a later try may have it.
enum class Try { kOpen, kBusy, kFailed };

// Takes the lock and then, on a real port, the exclusive flag, before
// anything looks at the line's settings: a process that loses the race must
// leave the holder's settings, and the holder's flag, alone. A
// pseudo-terminal gets no flag: the kernel keeps it there until the
// terminal itself is gone, so a holder killed before it could clear it
// would lock every later user out. The lock alone keeps other requests out,
// and the kernel drops it with the holder.
Try MakeExclusive(int fd, const std::string& path, bool set_flag, int release_slot) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      FailHeld(path);
      return Try::kBusy;
    }
    Fail("cannot lock " + path + ": " + Reason(errno));
    return Try::kFailed;
  }
  int held = 0;
  if (::ioctl(fd, TIOCGEXCL, &held) != 0) {
    Fail(errno == ENOTTY ? path + " is not a terminal" : "cannot use " + path + ": " + Reason(errno));
    return Try::kFailed;
  }
  if (held) {  // a program that does not lock holds it
    FailHeld(path);
    return Try::kBusy;
  }
  if (!set_flag) return Try::kOpen;
  port_release::WillClearFlag(release_slot);
  if (::ioctl(fd, TIOCEXCL) != 0) {
    Fail("cannot use " + path + ": " + Reason(errno));
    return Try::kFailed;
  }
  return Try::kOpen;
}

// A device held exclusively by this process.
struct Held {
  int fd = -1;
  bool set_exclusive = false;  // a real port: this process set its flag
  int release_slot = -1;
};

Try OpenExclusive(const std::string& path, Held& held) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == EBUSY) {
      FailHeld(path);
    } else {
      Fail("cannot open " + path + ": " + Reason(error));
    }
    return error == EBUSY ? Try::kBusy : Try::kFailed;
  }
  struct stat info {};
  const bool pseudo_terminal = ::fstat(fd, &info) == 0 && IsPseudoTerminal(info.st_mode, info.st_rdev);
  const int slot = port_release::Track(fd, !pseudo_terminal);
  const Try result = MakeExclusive(fd, path, !pseudo_terminal, slot);
  if (result != Try::kOpen) {
    port_release::Untrack(slot);
    ::close(fd);
    return result;
  }
  held = {fd, !pseudo_terminal, slot};
  return Try::kOpen;
}

// Tries until the device is had, cannot be had, or is still held by another
// process `wait_ms` after it was first found held. Nothing is held between
// two tries, and the pauses are short, so a port let go is taken within a
// few milliseconds. The clock is read only once the port is found held.
bool OpenWaiting(timing::Clock& clock, const std::string& path, std::uint32_t wait_ms, Held& held) {
  timing::Countdown wait(clock, timing::Milliseconds(wait_ms));
  for (;;) {
    const Try result = OpenExclusive(path, held);
    if (result != Try::kBusy || wait_ms == 0) return result == Try::kOpen;
    if (!wait.Pause(timing::kBusyRetry)) return false;
  }
}

}  // namespace

CommHandle PosixComm::CreateFile(const std::string& portname, std::uint32_t busy_wait_ms, std::uint32_t gap_ms) {
  auto port = std::make_shared<PosixPort>();
  port->path = CommDevicePath(portname);
  // A request that would wait for the device, or keep a gap, takes its
  // turn among the others first; one that would not never reads the clock.
  // A path that is no device is left to the open to report.
  struct stat info {};
  if ((busy_wait_ms > 0 || gap_ms > 0) && ::stat(port->path.c_str(), &info) == 0 && S_ISCHR(info.st_mode)) {
    const timing::Deadline deadline(clock_.Now(), timing::Milliseconds(busy_wait_ms));
    const timing::Milliseconds gap(gap_ms);
    const comm_queue::Turn::Outcome turn =
        busy_wait_ms > 0 ? port->turn.Take(queue_root_, info.st_rdev, clock_, deadline, gap)
                         : port->turn.Gap(queue_root_, info.st_rdev, clock_, gap);
    if (turn == comm_queue::Turn::Outcome::kTimedOut) {
      FailHeld(port->path);
      return INVALID_HANDLE_VALUE;
    }
    // What is left of the wait goes to a holder that is not one of ours.
    busy_wait_ms = static_cast<std::uint32_t>(deadline.Left(clock_.Now()).count());
  }
  Held held;
  if (!OpenWaiting(clock_, port->path, busy_wait_ms, held)) return INVALID_HANDLE_VALUE;
  port->fd = held.fd;
  port->set_exclusive = held.set_exclusive;
  port->release_slot = held.release_slot;
  port->counters_supported = ReadCounters(port->fd, port->counters_seen);
  port->counters_cleared = port->counters_seen;
  std::lock_guard lock(table_mutex_);
  ports_[port->fd] = port;
  return port->fd;
}

bool PosixComm::CloseHandle(CommHandle handle) {
  std::shared_ptr<PosixPort> port;
  {
    std::lock_guard lock(table_mutex_);
    const auto it = ports_.find(handle);
    if (it == ports_.end()) return Fail("no port is open as handle " + std::to_string(handle));
    port = it->second;
    ports_.erase(it);
  }
  {
    // Queued bytes of an abandoned write would hold close() for the
    // driver's closing wait (30 s on a UART).
    std::lock_guard lock(port->writing);
    if (port->write_outstanding) ::tcflush(port->fd, TCOFLUSH);
    port->write_outstanding = false;
  }
  {
    std::lock_guard lock(port->events);
    port->mask = 0;
    ++port->mask_generation;
  }
  Wake(*port);
  const int result = Release(port->fd, port->set_exclusive, port->release_slot);
  // The device is free: the next request in line may have it.
  port->turn.Done();
  // Linux frees the descriptor even when close() is interrupted.
  if (result != 0 && errno != EINTR) return Fail("cannot close " + port->path + ": " + Reason(errno));
  return true;
}

}  // namespace platform
