// The line-event bookkeeping: new bytes, and what a change of the line's
// counters stands for.
#include "platform/serial/posix/comm_events.h"

#include <algorithm>

#include "platform/serial/comm.h"

namespace platform::comm_events {

std::uint32_t CounterEvents(const LineCounters& before, const LineCounters& now) {
  std::uint32_t events = 0;
  if (now.cts != before.cts) events |= EV_CTS;
  if (now.dsr != before.dsr) events |= EV_DSR;
  if (now.dcd != before.dcd) events |= EV_RLSD;
  if (now.rng != before.rng) events |= EV_RING;
  if (now.brk != before.brk) events |= EV_BREAK;
  if (CounterErrors(before, now) & ~CE_BREAK) events |= EV_ERR;
  return events;
}

std::uint32_t CounterErrors(const LineCounters& before, const LineCounters& now) {
  std::uint32_t errors = 0;
  if (now.buf_overrun != before.buf_overrun) errors |= CE_RXOVER;
  if (now.overrun != before.overrun) errors |= CE_OVERRUN;
  if (now.parity != before.parity) errors |= CE_RXPARITY;
  if (now.frame != before.frame) errors |= CE_FRAME;
  if (now.brk != before.brk) errors |= CE_BREAK;
  return errors;
}

std::uint32_t ReceiveWatch::Look(const std::deque<unsigned char>& received, std::size_t driver_waiting,
                                 unsigned char event_char) {
  const std::size_t waiting = received.size() + driver_waiting;
  std::uint32_t events = 0;
  if (waiting > seen_) {
    events |= EV_RXCHAR;
    const auto first_new = received.begin() + static_cast<long>(std::min(seen_, received.size()));
    if (std::find(first_new, received.end(), event_char) != received.end()) events |= EV_RXFLAG;
  }
  seen_ = waiting;
  return events;
}

}  // namespace platform::comm_events
