// Opening, configuring, writing, reading and closing a port. The line-event
// wait is in comm_wait.cpp.
#include "platform/serial/posix/comm_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/serial/posix/comm_release.h"
#include "platform/serial/posix/comm_termios.h"
#include "platform/serial/posix/comm_termios2.h"

namespace platform {

using namespace posix_detail;

namespace posix_detail {

namespace {
thread_local std::string last_error;
thread_local CommFault last_fault = CommFault::kOther;
}

bool Fail(std::string reason) {
  last_error = std::move(reason);
  last_fault = CommFault::kOther;
  return false;
}

std::string Reason(int error) { return std::strerror(error); }

bool IsPseudoTerminal(mode_t mode, dev_t device) {
  return S_ISCHR(mode) && major(device) >= 136 && major(device) <= 143;
}

}  // namespace posix_detail

namespace {

// Another process holds the device: the one failure a later try may mend.
void FailHeld(const std::string& path) {
  Fail(path + " is held by another process");
  last_fault = CommFault::kHeld;
}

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
bool OpenWaiting(comm_write::LineIo& io, const std::string& path, std::uint32_t wait_ms, Held& held) {
  std::optional<comm_write::Clock::time_point> deadline;
  for (;;) {
    const Try result = OpenExclusive(path, held);
    if (result != Try::kBusy || wait_ms == 0) return result == Try::kOpen;
    const auto now = io.Now();
    if (!deadline) deadline = now + std::chrono::milliseconds(wait_ms);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
    if (left <= 0) return false;
    io.Pause(static_cast<int>(std::min<long long>(left, kBusyRetryMs)));
  }
}

bool ReadRate(int fd, const termios& tio, std::uint32_t& rate) {
  if (termios2_rate::ReadRate(fd, rate)) return true;
  const auto standard = termios_map::RateOfSpeed(cfgetospeed(&tio));
  rate = standard.value_or(0);
  return standard.has_value();
}

// Raises or lowers a modem line. Pseudo-terminals and three-wire adapters
// have no modem lines, so the result is the caller's to judge.
bool SetModemLine(PosixPort& port, int line, bool raise) {
  if (port.no_modem_lines) {
    errno = ENOTTY;
    return false;
  }
  if (::ioctl(port.fd, raise ? TIOCMBIS : TIOCMBIC, &line) == 0) return true;
  if (errno == ENOTTY) port.no_modem_lines = true;
  return false;
}

std::string Refused(const std::string& path, const std::string& reason) {
  return path + " refused the settings: " + reason;
}

// Applies the plan and reads it back: a driver may take a setting without
// an error and still keep the old one.
bool ApplyPlan(const PosixPort& port, const termios_map::TermiosPlan& plan) {
  if (::tcsetattr(port.fd, TCSANOW, &plan.tio) != 0) {
    return Fail(Refused(port.path, termios_map::DescribeLine(plan.tio, plan.rate) + ": " + Reason(errno)));
  }
  if (!plan.standard_rate && !termios2_rate::SetCustomRate(port.fd, plan.rate)) {
    return Fail(Refused(port.path, "bit rate " + std::to_string(plan.rate) + ": " + Reason(errno)));
  }
  termios got{};
  std::uint32_t got_rate = 0;
  if (::tcgetattr(port.fd, &got) != 0 || !ReadRate(port.fd, got, got_rate)) {
    return Fail("cannot read the settings of " + port.path + ": " + Reason(errno));
  }
  const std::optional<std::string> mismatch = termios_map::AppliedMismatch(plan.tio, plan.rate, got, got_rate);
  if (mismatch) return Fail(Refused(port.path, *mismatch));
  return true;
}

}  // namespace

PosixPort::~PosixPort() {
  if (wake_fd >= 0) ::close(wake_fd);
}

std::shared_ptr<PosixPort> PosixComm::Find(CommHandle port) const {
  std::lock_guard lock(table_mutex_);
  const auto it = ports_.find(port);
  if (it == ports_.end()) {
    Fail("no port is open as handle " + std::to_string(port));
    return nullptr;
  }
  return it->second;
}

CommHandle PosixComm::CreateFile(const std::string& portname, std::uint32_t busy_wait_ms) {
  auto port = std::make_shared<PosixPort>();
  port->path = CommDevicePath(portname);
  Held held;
  if (!OpenWaiting(io_, port->path, busy_wait_ms, held)) return INVALID_HANDLE_VALUE;
  port->fd = held.fd;
  port->set_exclusive = held.set_exclusive;
  port->release_slot = held.release_slot;
  port->counters_supported = ReadCounters(port->fd, port->counters_seen);
  port->counters_cleared = port->counters_seen;
  std::lock_guard lock(table_mutex_);
  ports_[port->fd] = port;
  return port->fd;
}

bool PosixComm::SetupComm(CommHandle handle, std::uint32_t in_queue, std::uint32_t) {
  const auto port = Find(handle);
  if (!port) return false;
  // Linux sizes its own queues; the input size bounds what the event wait
  // keeps of the received bytes.
  constexpr std::uint32_t kMostKept = 1u << 20;
  std::lock_guard lock(port->events);
  port->in_queue_limit = in_queue == 0 ? 4096 : std::min(in_queue, kMostKept);
  return true;
}

bool PosixComm::GetCommState(CommHandle handle, DCB& state) {
  const auto port = Find(handle);
  if (!port) return false;
  if (port->applied) {
    state = *port->applied;
    return true;
  }
  termios tio{};
  std::uint32_t rate = 0;
  if (::tcgetattr(port->fd, &tio) != 0 || !ReadRate(port->fd, tio, rate)) {
    return Fail("cannot read the settings of " + port->path + ": " + Reason(errno));
  }
  state = termios_map::DcbFromTermios(tio, rate, DCB{});
  return true;
}

bool PosixComm::SetCommState(CommHandle handle, const DCB& state) {
  const auto port = Find(handle);
  if (!port) return false;
  termios current{};
  if (::tcgetattr(port->fd, &current) != 0) {
    return Fail("cannot read the settings of " + port->path + ": " + Reason(errno));
  }
  const termios_map::TermiosPlan plan = termios_map::PlanTermios(state, current);
  if (plan.refusal) return Fail(Refused(port->path, *plan.refusal));
  if (!ApplyPlan(*port, plan)) return false;
  SetModemLine(*port, TIOCM_DTR, plan.dtr == termios_map::LineLevel::kRaise);
  SetModemLine(*port, TIOCM_RTS, plan.rts == termios_map::LineLevel::kRaise);
  port->applied = state;
  std::lock_guard lock(port->events);
  port->event_char = state.EvtChar;
  return true;
}

bool PosixComm::GetCommTimeouts(CommHandle handle, COMMTIMEOUTS& timeouts) {
  const auto port = Find(handle);
  if (!port) return false;
  timeouts = port->timeouts;
  return true;
}

// Each write is bounded by the wait it is given, and each read by the end
// rules it is given, so the record is kept and reported but changes nothing.
bool PosixComm::SetCommTimeouts(CommHandle handle, const COMMTIMEOUTS& timeouts) {
  const auto port = Find(handle);
  if (!port) return false;
  port->timeouts = timeouts;
  return true;
}

// The output side is flushed only for a write still outstanding: bytes of a
// write that finished may still be on their way (on a pseudo-terminal,
// flushing loses what the other side has not read yet).
bool PosixComm::PurgeComm(CommHandle handle, std::uint32_t flags) {
  const auto port = Find(handle);
  if (!port) return false;
  bool ok = true;
  if (flags & (PURGE_TXABORT | PURGE_TXCLEAR)) {
    std::lock_guard lock(port->writing);
    if (port->pending) {
      ok = ::tcflush(port->fd, TCOFLUSH) == 0 && ok;
      port->pending.reset();
      port->write_outstanding = false;
      port->last_write_ok = false;
    }
  }
  if (flags & PURGE_RXCLEAR) {
    ok = ::tcflush(port->fd, TCIFLUSH) == 0 && ok;
    std::lock_guard lock(port->events);
    port->received.clear();
    // With no events asked for, the watch is set afresh when a mask is.
    if (port->mask != 0) port->receive_watch.Reset(DriverWaiting(port->fd));
  }
  return ok || Fail("cannot discard the queues of " + port->path + ": " + Reason(errno));
}

WriteStart PosixComm::WriteFile(CommHandle handle, std::vector<unsigned char> bytes, std::uint32_t count,
                                std::uint32_t& written) {
  written = 0;
  const auto port = Find(handle);
  if (!port) return WriteStart::kFailed;
  std::lock_guard lock(port->writing);
  if (port->pending) {
    Fail("a write to " + port->path + " is still outstanding");
    return WriteStart::kFailed;
  }
  bytes.resize(std::min<std::size_t>(count, bytes.size()));
  count = static_cast<std::uint32_t>(bytes.size());
  comm_write::PendingWrite write{std::move(bytes), 0};
  int error = 0;
  // A deadline long past: the line takes what it takes at once, and the
  // clock is read only if it does not take everything.
  const comm_write::Progress progress =
      comm_write::DriveWrite(io_, port->fd, write, comm_write::Clock::time_point::min(), error);
  port->last_write_ok = progress == comm_write::Progress::kDone;
  port->last_written = static_cast<std::uint32_t>(write.sent);
  if (progress == comm_write::Progress::kTimedOut) {
    port->pending = std::move(write);
    port->write_outstanding = true;
  }
  // Armed only now, so that the event wait cannot take the queue as emptied
  // before the write was in it.
  port->tx_armed = true;
  Wake(*port);
  if (progress == comm_write::Progress::kDone) written = count;
  if (progress != comm_write::Progress::kFailed) {
    return progress == comm_write::Progress::kDone ? WriteStart::kDone : WriteStart::kPending;
  }
  Fail("write to " + port->path + " failed: " + Reason(error));
  return WriteStart::kFailed;
}

WriteWait PosixComm::WaitForWrite(CommHandle handle, std::uint32_t timeout_ms) {
  const auto port = Find(handle);
  if (!port) return WriteWait::kFailed;
  std::lock_guard lock(port->writing);
  if (!port->pending) return WriteWait::kSignalled;
  const auto deadline = io_.Now() + std::chrono::milliseconds(timeout_ms);
  int error = 0;
  const comm_write::Progress progress = comm_write::DriveWrite(io_, port->fd, *port->pending, deadline, error);
  port->last_written = static_cast<std::uint32_t>(port->pending->sent);
  if (progress == comm_write::Progress::kTimedOut) {
    Fail("write to " + port->path + " timed out after " + std::to_string(timeout_ms) + " ms");
    return WriteWait::kTimeout;
  }
  port->pending.reset();
  port->write_outstanding = false;
  port->last_write_ok = progress == comm_write::Progress::kDone;
  Wake(*port);
  if (progress == comm_write::Progress::kDone) return WriteWait::kSignalled;
  Fail("write to " + port->path + " failed: " + Reason(error));
  return WriteWait::kFailed;
}

bool PosixComm::GetOverlappedResult(CommHandle handle, std::uint32_t& written) {
  const auto port = Find(handle);
  if (!port) return false;
  std::lock_guard lock(port->writing);
  written = port->last_written;
  if (port->pending) return Fail("write to " + port->path + " is still under way");
  return port->last_write_ok || Fail("write to " + port->path + " failed");
}

namespace {

// How long a read waits for the line at a time while a line-event wait for
// received characters runs on the port: that wait takes bytes into the
// port's own queue, where the read's poll() cannot see them arrive.
constexpr auto kReadSliceWhileWatched = std::chrono::milliseconds(20);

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
  int WaitReadable(int fd, comm_read::Clock::duration timeout) override {
    bool watched = false;
    {
      std::lock_guard lock(port_.events);
      if (!port_.received.empty()) return 1;
      watched = (port_.mask & (EV_RXCHAR | EV_RXFLAG)) != 0;
    }
    return io_.WaitReadable(fd, watched ? std::min<comm_read::Clock::duration>(timeout, kReadSliceWhileWatched)
                                        : timeout);
  }
  comm_read::Clock::time_point Now() override { return io_.Now(); }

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
  const comm_read::Ending ending = comm_read::DriveRead(io, port->fd, count, end, answer, excess, error);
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

bool PosixComm::EscapeCommFunction(CommHandle handle, std::uint32_t function) {
  const auto port = Find(handle);
  if (!port) return false;
  struct Escape {
    std::uint32_t function;
    int line;
    bool raise;
    const char* text;
  };
  static constexpr Escape kEscapes[] = {
      {SETRTS, TIOCM_RTS, true, "raise RTS"},
      {CLRRTS, TIOCM_RTS, false, "drop RTS"},
      {SETDTR, TIOCM_DTR, true, "raise DTR"},
      {CLRDTR, TIOCM_DTR, false, "drop DTR"},
  };
  for (const Escape& e : kEscapes) {
    if (e.function != function) continue;
    if (SetModemLine(*port, e.line, e.raise)) return true;
    return Fail(std::string("cannot ") + e.text + " on " + port->path + ": " + Reason(errno));
  }
  return Fail("line function " + std::to_string(function) + " is not known");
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
    if (port->pending) ::tcflush(port->fd, TCOFLUSH);
    port->pending.reset();
  }
  {
    std::lock_guard lock(port->events);
    port->mask = 0;
    ++port->mask_generation;
  }
  Wake(*port);
  const int result = Release(port->fd, port->set_exclusive, port->release_slot);
  // Linux frees the descriptor even when close() is interrupted.
  if (result != 0 && errno != EINTR) return Fail("cannot close " + port->path + ": " + Reason(errno));
  return true;
}

std::string PosixComm::LastError() const { return posix_detail::last_error; }

CommFault PosixComm::LastFault() const { return posix_detail::last_fault; }

CommApi& RealComm() {
  static PosixComm comm;
  return comm;
}

}  // namespace platform
