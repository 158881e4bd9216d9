// The deadline arithmetic of every blocking call, and the count-down of the
// waits that usually need none, on a clock that moves only when told.
#include "platform/runtime/timing.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <numeric>
#include <vector>

namespace {

using namespace platform::timing;
using std::chrono::nanoseconds;

// The monotonic clock at `ms` milliseconds after boot, plus `ns`.
TimePoint At(std::int64_t ms, std::int64_t ns = 0) { return TimePoint(Milliseconds(ms) + nanoseconds(ns)); }

// 2^31 and 2^32 milliseconds after boot: where a count of milliseconds in a
// 32-bit long, or in an unsigned one, runs over (some 25 and 50 days).
constexpr std::int64_t k2p31 = std::int64_t{1} << 31;
constexpr std::int64_t k2p32 = std::int64_t{1} << 32;

TEST(Deadline, LeavesWholeMillisecondsRoundedUpAndNeverLessThanNone) {
  const struct {
    const char* name;
    TimePoint start;
    Milliseconds wait;
    TimePoint now;
    std::int64_t left;  // ms
    int poll;           // ms, as poll() takes them
  } cases[] = {
      {"no wait", At(0), Milliseconds(0), At(0), 0, 0},
      {"at the start", At(0), Milliseconds(30000), At(0), 30000, 30000},
      {"a nanosecond in", At(0), Milliseconds(30000), At(0, 1), 30000, 30000},
      {"a nanosecond short", At(0), Milliseconds(30000), At(30000, -1), 1, 1},
      {"on the deadline", At(0), Milliseconds(30000), At(30000), 0, 0},
      {"past it", At(0), Milliseconds(30000), At(30001), 0, 0},
      {"long past it", At(5), Milliseconds(1), At(k2p32 * 1000), 0, 0},
      {"a negative wait is none", At(100), Milliseconds(-5), At(100), 0, 0},
      // Across the points where 32-bit counts of milliseconds run over.
      {"2^31 ms: before", At(k2p31 - 10), Milliseconds(30000), At(k2p31 - 10), 30000, 30000},
      {"2^31 ms: on it", At(k2p31 - 10), Milliseconds(30000), At(k2p31), 29990, 29990},
      {"2^31 ms: half a ms after", At(k2p31 - 10), Milliseconds(30000), At(k2p31, 500000), 29990, 29990},
      {"2^31 ms: on the deadline", At(k2p31 - 10), Milliseconds(30000), At(k2p31 + 29990), 0, 0},
      {"2^32 ms: across", At(k2p32 - 1), Milliseconds(2), At(k2p32), 1, 1},
      {"2^32 ms: a long wait from there", At(k2p32), Milliseconds(60000), At(k2p32 + 1), 59999, 59999},
      // The longest time-outs the settings can give.
      {"txtimeout's most", At(k2p31 - 1), Milliseconds(INT32_MAX), At(k2p31 - 1), INT32_MAX, INT_MAX},
      {"txtimeout's most, a ms in", At(k2p31 - 1), Milliseconds(INT32_MAX), At(k2p31), INT32_MAX - 1, INT_MAX - 1},
      {"a 32-bit unsigned wait", At(k2p31), Milliseconds(UINT32_MAX), At(k2p31), UINT32_MAX, INT_MAX},
      {"a 32-bit unsigned wait, later", At(k2p31), Milliseconds(UINT32_MAX), At(k2p31 + INT_MAX),
       std::int64_t{UINT32_MAX} - INT_MAX, INT_MAX},
      {"beyond the longest wait", At(0), Milliseconds(k2p32 * 4), At(0), UINT32_MAX, INT_MAX},
  };
  for (const auto& c : cases) {
    const Deadline deadline(c.start, c.wait);
    EXPECT_EQ(deadline.Left(c.now), Milliseconds(c.left)) << c.name;
    EXPECT_EQ(deadline.PollTimeout(c.now), c.poll) << c.name;
    if (c.wait >= Milliseconds::zero() && c.wait <= kLongestWait) {
      EXPECT_EQ(deadline.At() - c.start, c.wait) << c.name;
    }
  }
}

TEST(Deadline, EarlierIsTheOneThatComesFirst) {
  const struct {
    Deadline a, b, earlier;
  } cases[] = {
      {{At(0), Milliseconds(1000)}, {At(400), Milliseconds(50)}, {At(400), Milliseconds(50)}},
      {{At(0), Milliseconds(1000)}, {At(980), Milliseconds(50)}, {At(0), Milliseconds(1000)}},
      {{At(k2p31 - 1), Milliseconds(2)}, {At(k2p31 - 2), Milliseconds(2)}, {At(k2p31 - 2), Milliseconds(2)}},
      {{At(k2p32), Milliseconds(0)}, {At(0), Milliseconds(UINT32_MAX)}, {At(0), Milliseconds(UINT32_MAX)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Deadline::Earlier(c.a, c.b), c.earlier);
    EXPECT_EQ(Deadline::Earlier(c.b, c.a), c.earlier);
  }
}

// A clock that moves only by its pauses, and counts how often it is read.
class PausingClock final : public Clock {
 public:
  explicit PausingClock(TimePoint start) : now(start) {}
  TimePoint Now() override {
    ++reads;
    return now;
  }
  void Pause(Milliseconds wait) override {
    pauses.push_back(wait.count());
    now += wait;
  }

  TimePoint now;
  int reads = 0;
  std::vector<std::int64_t> pauses;
};

TEST(Countdown, StartsAtTheFirstLookAndPausesNoFurtherThanItsEnd) {
  const struct {
    const char* name;
    TimePoint start;
    Milliseconds timeout, most;
    std::vector<std::int64_t> pauses;
  } cases[] = {
      {"no time", At(7), Milliseconds(0), Milliseconds(2), {}},
      {"pauses of the most, the last one shorter", At(0), Milliseconds(7), Milliseconds(2), {2, 2, 2, 1}},
      {"a pause longer than the time", At(0), Milliseconds(3), Milliseconds(20), {3}},
      {"across 2^31 ms", At(k2p31 - 103), Milliseconds(10), Milliseconds(5), {5, 5}},
      {"across 2^32 ms", At(k2p32 - 101), Milliseconds(3), Milliseconds(2), {2, 1}},
  };
  for (const auto& c : cases) {
    PausingClock clock(c.start);
    Countdown countdown(clock, c.timeout);
    EXPECT_EQ(clock.reads, 0) << c.name << ": a wait nobody needs reads no clock";
    clock.now += Milliseconds(100);  // the count starts at the first look, not before
    const TimePoint first_look = clock.now;
    while (countdown.Pause(c.most)) {
    }
    EXPECT_EQ(clock.pauses, c.pauses) << c.name;
    EXPECT_EQ(clock.now - first_look, c.timeout) << c.name;
    EXPECT_EQ(countdown.Left(), 0) << c.name;
    EXPECT_FALSE(countdown.Pause(c.most)) << c.name << ": once up, it stays up";
    EXPECT_EQ(clock.pauses, c.pauses) << c.name;
  }
}

}  // namespace
