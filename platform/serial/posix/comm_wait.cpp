// The line-event wait. Linux has no call that waits for "a character
// arrived, a modem line changed, the output ran empty" at once, so the wait
// takes received bytes into the port's own input queue (which makes the
// descriptor readable again only for new bytes), samples the driver's
// counters and output queue where it must, and blocks in poll() on the line
// and on an eventfd that a mask change, a write or a close signals.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/serial/posix/comm_posix.h"

namespace platform {

using namespace posix_detail;

namespace {

constexpr std::uint32_t kReceiveEvents = EV_RXCHAR | EV_RXFLAG;
constexpr std::uint32_t kCounterEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING | EV_BREAK | EV_ERR;

bool QueueFull(const PosixPort& port) { return port.received.size() >= port.in_queue_limit; }

// Moves what the driver holds into the port's input queue, up to its limit.
// False when the line is gone (the other end of a pseudo-terminal closed).
bool TakeReceived(PosixPort& port) {
  unsigned char chunk[4096];
  while (!QueueFull(port)) {
    const std::size_t room = std::min(sizeof chunk, port.in_queue_limit - port.received.size());
    const ssize_t n = ::read(port.fd, chunk, room);
    if (n > 0) {
      port.received.insert(port.received.end(), chunk, chunk + n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

bool OutputEmpty(int fd) {
  int queued = 0;
  return ::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued == 0;
}

// The events of `mask` that occurred since the last look.
std::uint32_t Collect(PosixPort& port, std::uint32_t mask, bool& line_gone) {
  std::uint32_t events = 0;
  if (mask & kReceiveEvents) {
    line_gone = !TakeReceived(port);
    events |= port.receive_watch.Look(port.received, DriverWaiting(port.fd), port.event_char);
  }
  comm_events::LineCounters now;
  if ((mask & kCounterEvents) && port.counters_supported && ReadCounters(port.fd, now)) {
    events |= comm_events::CounterEvents(port.counters_seen, now);
    port.counters_seen = now;
  }
  if ((mask & EV_TXEMPTY) && port.tx_armed && !port.write_outstanding && OutputEmpty(port.fd)) {
    events |= EV_TXEMPTY;
    port.tx_armed = false;
  }
  return events & mask;
}

// Blocks until the line or the eventfd has something, or until the next
// sample is due. False when the line is gone or poll() failed.
bool Block(PosixPort& port, std::uint32_t mask, std::unique_lock<std::mutex>& lock) {
  const bool sample = ((mask & kCounterEvents) && port.counters_supported) ||
                      ((mask & EV_TXEMPTY) && port.tx_armed) || ((mask & kReceiveEvents) && QueueFull(port));
  const bool watch_line = (mask & kReceiveEvents) && !QueueFull(port);
  pollfd fds[2] = {{port.wake_fd, POLLIN, 0}, {port.fd, POLLIN, 0}};
  lock.unlock();
  const int n = ::poll(fds, watch_line ? 2 : 1, sample ? static_cast<int>(timing::kEventSample.count()) : -1);
  const int error = errno;
  lock.lock();
  if (n < 0 && error != EINTR) return Fail("cannot wait for line events on " + port.path + ": " + Reason(error));
  if (fds[0].revents & POLLIN) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t r = ::read(port.wake_fd, &count, sizeof count);
    // Something changed (the mask, a write, a close): the caller looks again
    // before the line is judged. A close wakes the wait and then closes the
    // descriptor, which poll() may already report as invalid.
    return true;
  }
  if (watch_line && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fds[1].revents & POLLIN)) {
    return Fail(port.path + " hung up");
  }
  return true;
}

}  // namespace

bool PosixComm::SetCommMask(CommHandle handle, std::uint32_t mask) {
  const auto port = Find(handle);
  if (!port) return false;
  {
    std::lock_guard lock(port->events);
    port->mask = mask;
    ++port->mask_generation;
    // Bytes already waiting are no news to whoever sets a mask now; with no
    // mask nobody looks, and the next mask sets the watch afresh.
    if (mask != 0) {
      port->receive_watch.Reset(port->received.size() + DriverWaiting(port->fd));
      if (port->counters_supported) ReadCounters(port->fd, port->counters_seen);
    }
  }
  Wake(*port);
  return true;
}

bool PosixComm::WaitCommEvent(CommHandle handle, std::uint32_t& occurred) {
  occurred = 0;
  const auto port = Find(handle);
  if (!port) return false;
  std::unique_lock lock(port->events);
  const std::uint64_t generation = port->mask_generation;
  const std::uint32_t mask = port->mask;
  if (mask == 0) return Fail("no line events are asked for on " + port->path);
  if (port->wake_fd < 0) {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return Fail("cannot watch " + port->path + ": " + Reason(errno));
    port->wake_fd = fd;
  }
  for (;;) {
    if (port->mask_generation != generation) return true;  // the mask changed: an empty result
    bool line_gone = false;
    occurred = Collect(*port, mask, line_gone);
    if (occurred) return true;
    if (line_gone) return Fail(port->path + " hung up");
    if (!Block(*port, mask, lock)) return false;
  }
}

bool PosixComm::ClearCommError(CommHandle handle, std::uint32_t& errors, COMSTAT& status) {
  errors = 0;
  status = {};
  const auto port = Find(handle);
  if (!port) return false;
  std::lock_guard lock(port->events);
  comm_events::LineCounters now;
  if (port->counters_supported && ReadCounters(port->fd, now)) {
    errors = comm_events::CounterErrors(port->counters_cleared, now);
    port->counters_cleared = now;
  }
  status.cbInQue = static_cast<std::uint32_t>(port->received.size() + DriverWaiting(port->fd));
  int queued = 0;
  if (::ioctl(port->fd, TIOCOUTQ, &queued) == 0 && queued > 0) status.cbOutQue = static_cast<std::uint32_t>(queued);
  return true;
}

}  // namespace platform
