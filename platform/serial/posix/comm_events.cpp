// The line-event bookkeeping: new bytes, and what a change of the line's
// counters stands for.
#include "platform/serial/posix/comm_events.h"

#include <algorithm>

#include "platform/serial/comm.h"

namespace platform::comm_events {
namespace {

// A counter, and the bit its change stands for.
struct CounterBit {
  int LineCounters::*counter;
  std::uint32_t bit;
};
constexpr CounterBit kEvents[] = {{&LineCounters::cts, EV_CTS},   {&LineCounters::dsr, EV_DSR},
                                  {&LineCounters::dcd, EV_RLSD},  {&LineCounters::rng, EV_RING},
                                  {&LineCounters::brk, EV_BREAK}};
constexpr CounterBit kErrors[] = {{&LineCounters::buf_overrun, CE_RXOVER}, {&LineCounters::overrun, CE_OVERRUN},
                                  {&LineCounters::parity, CE_RXPARITY},    {&LineCounters::frame, CE_FRAME},
                                  {&LineCounters::brk, CE_BREAK}};

template <std::size_t N>
std::uint32_t Changed(const CounterBit (&rows)[N], const LineCounters& before, const LineCounters& now) {
  std::uint32_t bits = 0;
  for (const CounterBit& row : rows) {
    if (now.*row.counter != before.*row.counter) bits |= row.bit;
  }
  return bits;
}

}  // namespace

std::uint32_t CounterEvents(const LineCounters& before, const LineCounters& now) {
  // Any error but a break (which has an event of its own) is EV_ERR.
  return Changed(kEvents, before, now) | ((CounterErrors(before, now) & ~CE_BREAK) ? EV_ERR : 0u);
}

std::uint32_t CounterErrors(const LineCounters& before, const LineCounters& now) {
  return Changed(kErrors, before, now);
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
