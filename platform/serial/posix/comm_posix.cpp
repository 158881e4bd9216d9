// Configuring a port: queue sizes, the line settings and the modem lines,
// the time-out record, discarding the queues; and the layer itself.
#include "platform/serial/posix/comm_posix.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <cerrno>

#include "platform/serial/posix/comm_termios.h"
#include "platform/serial/posix/comm_termios2.h"

namespace platform {

using namespace posix_detail;

namespace {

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
  timeouts = port->unused_timeouts;
  return true;
}

// Each write is bounded by the time-out it is given, and each read by the end
// rules it is given: the record is only kept, to be read back.
bool PosixComm::SetCommTimeouts(CommHandle handle, const COMMTIMEOUTS& timeouts) {
  const auto port = Find(handle);
  if (!port) return false;
  port->unused_timeouts = timeouts;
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
    if (port->write_outstanding) {
      ok = ::tcflush(port->fd, TCOFLUSH) == 0 && ok;
      port->write_outstanding = false;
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

CommApi& RealComm() {
  static PosixComm comm;
  return comm;
}

}  // namespace platform
