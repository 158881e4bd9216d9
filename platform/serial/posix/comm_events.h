// The line-event emulation's bookkeeping, apart from the system calls: which
// received bytes are new, and which events and errors a change of the line's
// counters stands for.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace platform::comm_events {

// The line's counters as the driver keeps them (TIOCGICOUNT).
struct LineCounters {
  int cts = 0, dsr = 0, rng = 0, dcd = 0;
  int frame = 0, overrun = 0, parity = 0, brk = 0, buf_overrun = 0;
};

// The EV_ bits that the change from `before` to `now` stands for.
std::uint32_t CounterEvents(const LineCounters& before, const LineCounters& now);
// The CE_ bits that the change from `before` to `now` stands for.
std::uint32_t CounterErrors(const LineCounters& before, const LineCounters& now);

// Tells received characters apart from bytes that were already waiting:
// EV_RXCHAR means "something arrived since the last look", not "something
// is waiting", since nobody may take the waiting bytes out.
class ReceiveWatch {
 public:
  // Everything waiting now counts as seen.
  void Reset(std::size_t waiting) { seen_ = waiting; }
  // Looks at the input queue: `received` is what the layer has already
  // taken from the driver, in arrival order, `driver_waiting` what is still
  // in the driver. EV_RXCHAR when the queue grew since the last look, and
  // EV_RXFLAG as well when `event_char` is among the new bytes in `received`.
  std::uint32_t Look(const std::deque<unsigned char>& received, std::size_t driver_waiting,
                     unsigned char event_char);
  // A read took `count` waiting bytes away, or gave back `count` it took
  // but did not keep: neither is news at the next look.
  void Taken(std::size_t count) { seen_ -= std::min(seen_, count); }
  void Returned(std::size_t count) { seen_ += count; }

 private:
  std::size_t seen_ = 0;
};

}  // namespace platform::comm_events
