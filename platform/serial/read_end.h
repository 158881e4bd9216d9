// Where a read of the line ends: the end bytes, the byte count, the quiet
// spell and the deadline, as pure functions. The real layer and the test
// double both end their reads here, so they end them in the same place.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/runtime/timing.h"
#include "platform/serial/comm.h"

namespace platform::read_end {

// What a read takes of bytes that have just come.
struct Taken {
  std::size_t bytes = 0;  // how many of them belong to the read, from their start
  bool complete = false;  // the read holds `count` bytes, or ends with the end bytes
};

// A read holding `so_far` (not complete yet) and then `arrived`: it takes
// the arrived bytes up to `count` bytes in all, and no further than where
// `end_bytes` first stand whole, which may begin among the bytes it held.
Taken Take(std::string_view so_far, std::string_view arrived, std::string_view end_bytes, std::size_t count);

// When the time rules end a read that began at `start` and whose last byte
// came at `last_byte` (nullopt while none has): TotalTimeout after the
// start, or IntervalTimeout after the last byte when that rule is on,
// whichever comes first.
timing::Deadline Deadline(const ReadEnd& end, timing::TimePoint start, std::optional<timing::TimePoint> last_byte);

}  // namespace platform::read_end
