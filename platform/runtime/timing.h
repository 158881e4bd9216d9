// Time for the blocking calls, in one place: the monotonic clock they read,
// the deadline they keep, and how often the serial layer's waits that must
// poll look again. Every blocking call takes its time-out as a parameter
// and keeps it as a Deadline; none does its own arithmetic on time.
//
// All counts are 64-bit: the monotonic clock passes 2^31 milliseconds after
// some 25 days of uptime, and a long or time_t is 32 bits on 32-bit ARM.
#pragma once

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>

namespace platform::timing {

using Milliseconds = std::chrono::duration<std::int64_t, std::milli>;
using Nanoseconds = std::chrono::duration<std::int64_t, std::nano>;
// A reading of the monotonic clock, which never goes back and counts from
// boot.
using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Nanoseconds>;

// The longest wait a call is given: its time-outs are 32-bit counts of
// milliseconds.
inline constexpr Milliseconds kLongestWait{UINT32_MAX};

// How often the polling waits look again.
// The longest pause between two tries to open a device another process
// holds: a port let go is taken within that.
inline constexpr Milliseconds kBusyRetry{2};
// How often a draining output queue is looked at.
inline constexpr Milliseconds kDrainPoll{5};
// How often the line-event wait samples what only sampling shows (modem
// lines, errors, an output queue running empty).
inline constexpr Milliseconds kEventSample{20};
// How long a read waits for the line at a time while a line-event wait for
// received characters runs on the port: that wait takes bytes into the
// port's own queue, where the read's poll() cannot see them arrive.
inline constexpr Milliseconds kReadSliceWhileWatched{20};

// The moment a wait ends.
class Deadline {
 public:
  // `wait` after `start`; a negative wait is none, and one beyond
  // kLongestWait counts as kLongestWait.
  constexpr Deadline(TimePoint start, Milliseconds wait)
      : at_(start + std::clamp(wait, Milliseconds::zero(), kLongestWait)) {}

  constexpr TimePoint At() const { return at_; }

  // Whole milliseconds left at `now`, rounded up so that a wait of that
  // long never ends short of the deadline; 0 once it has come, never less.
  constexpr Milliseconds Left(TimePoint now) const {
    if (at_ <= now) return Milliseconds::zero();
    return std::chrono::ceil<Milliseconds>(at_ - now);
  }

  // Left(now) as a time-out for poll(), which counts in an int: a longer
  // wait is made as several, each of them asking again.
  constexpr int PollTimeout(TimePoint now) const {
    return static_cast<int>(std::min<Milliseconds::rep>(Left(now).count(), INT_MAX));
  }

  // The one that comes first.
  static constexpr Deadline Earlier(const Deadline& a, const Deadline& b) { return a.at_ <= b.at_ ? a : b; }

  constexpr bool operator==(const Deadline&) const = default;

 private:
  TimePoint at_;
};

// The clock and the pause of the blocking calls: tests put a clock of their
// own here and reach every deadline without waiting.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  // Lets `wait` pass.
  virtual void Pause(Milliseconds wait) = 0;
};

// The monotonic clock of this machine.
Clock& MonotonicClock();

// A time-out on a clock that starts counting the first time the caller has
// to wait, for the loops that usually have their way at once (a write the
// line takes whole, a port nobody holds): those never read the clock.
class Countdown {
 public:
  Countdown(Clock& clock, Milliseconds timeout) : clock_(clock), timeout_(timeout) {}
  // The milliseconds left, as a poll() time-out; 0 once the time is up.
  int Left();
  // Lets at most `most` of the time left pass. False, at once, when the
  // time is up.
  bool Pause(Milliseconds most);

 private:
  Clock& clock_;
  const Milliseconds timeout_;
  std::optional<Deadline> deadline_;  // from the first look at the clock
};

}  // namespace platform::timing
