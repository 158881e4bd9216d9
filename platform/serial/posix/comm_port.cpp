// What the files of the Linux serial layer share: the reason of the last
// failure, the port table, the wake-up of an event wait, and the driver's
// counters and input count. Every other file of the layer calls these, and
// these call nothing of theirs.
#include "platform/serial/posix/comm_posix.h"

#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>

namespace platform {
namespace posix_detail {

namespace {
thread_local std::string last_error;
thread_local CommFault last_fault = CommFault::kOther;
}  // namespace

bool Fail(std::string reason) {
  last_error = std::move(reason);
  last_fault = CommFault::kOther;
  return false;
}

void FailHeld(const std::string& path) {
  Fail(path + " is held by another process");
  last_fault = CommFault::kHeld;
}

std::string Reason(int error) { return std::strerror(error); }

bool IsPseudoTerminal(mode_t mode, dev_t device) {
  return S_ISCHR(mode) && major(device) >= 136 && major(device) <= 143;
}

// No eventfd yet means no wait has begun: the first one makes it before it
// looks at the port, so it sees whatever change came before.
void Wake(const PosixPort& port) {
  const int fd = port.wake_fd;
  if (fd < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

bool ReadCounters(int fd, comm_events::LineCounters& counters) {
  serial_icounter_struct ic{};
  if (::ioctl(fd, TIOCGICOUNT, &ic) != 0) return false;
  counters = {ic.cts, ic.dsr, ic.rng, ic.dcd, ic.frame, ic.overrun, ic.parity, ic.brk, ic.buf_overrun};
  return true;
}

std::size_t DriverWaiting(int fd) {
  int waiting = 0;
  return ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0 ? static_cast<std::size_t>(waiting) : 0;
}

}  // namespace posix_detail

using namespace posix_detail;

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

std::string PosixComm::LastError() const { return last_error; }

CommFault PosixComm::LastFault() const { return last_fault; }

}  // namespace platform
