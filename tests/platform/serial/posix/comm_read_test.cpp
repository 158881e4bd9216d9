// Reading with end rules and a deadline, with the clock and system calls
// injected: bytes arrive on a timeline that moves only when the reader waits.
#include "platform/serial/posix/comm_read.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

using namespace platform;
using namespace platform::comm_read;
using platform::timing::TimePoint;
using std::chrono::milliseconds;

// Origin of the scripted time. Arrival times are offsets from it and `now` starts at it, so `now -
// kStart` is the time the reader has spent waiting.
const TimePoint kStart{};

// One object plays both the system calls and the clock, so the timeout handed to WaitReadable
// moves the same time that Now() reports. Reads cost no time.
class ScriptedReadLine : public ReadIo, public platform::timing::Clock {
 public:
  // When each burst of bytes reaches the line, from the start.
  std::deque<std::pair<milliseconds, std::string>> arrivals;
  // Results of the next reads, before any bytes: an errno, or 0 for the
  // end of the data.
  std::deque<int> read_results;
  // From the read with this number on (1 is the first), every read gives
  // `failure` (an errno, or 0 for the end of the data).
  int failing_read = 0;
  // Used once `read_results` is empty; a scripted result goes first even when `failing_read` has
  // been reached.
  int failure = 0;
  // Results of the next waits, at no cost of time: -errno, or 1 for a
  // wake-up with nothing to read.
  std::deque<int> wait_results;

  std::vector<milliseconds> waits;
  int reads = 0;
  TimePoint now = kStart;

  // The call is counted before the failure test, so `failing_read = 2` lets the first read through
  // and fails the second and those after it.
  long Read(int, unsigned char* bytes, std::size_t count) override {
    ++reads;
    if (!read_results.empty() || (failing_read > 0 && reads >= failing_read)) {
      int result = failure;
      if (!read_results.empty()) {
        result = read_results.front();
        read_results.pop_front();
      }
      if (result == 0) return 0;
      errno = result;
      return -1;
    }
    std::string ready;
    // Bursts that are due by `now` merge into one result, so a single read can run past the end
    // bytes.
    while (!arrivals.empty() && kStart + arrivals.front().first <= now) {
      ready += arrivals.front().second;
      arrivals.pop_front();
    }
    // Mimics a non-blocking descriptor with nothing to read. Returning 0 here would mean the end
    // of the data instead.
    if (ready.empty()) {
      errno = EAGAIN;
      return -1;
    }
    const std::size_t n = std::min(count, ready.size());
    std::memcpy(bytes, ready.data(), n);
    // The rest goes back at offset 0, due at once and ahead of later bursts: a read of 4 from
    // "ABCDEFGH" gives "ABCD" and leaves "EFGH".
    if (n < ready.size()) arrivals.emplace_front(milliseconds(0), ready.substr(n));  // stays on the line
    return static_cast<long>(n);
  }
  int WaitReadable(int, int timeout_ms) override {
    const milliseconds timeout(timeout_ms);
    waits.push_back(timeout);
    // The timeout is already noted in `waits`, but a scripted result leaves `now` alone.
    if (!wait_results.empty()) {
      const int result = wait_results.front();
      wait_results.pop_front();
      if (result >= 0) return result;
      errno = -result;
      return -1;
    }
    // A burst due exactly when the timeout ends still wakes the reader. The max keeps time from
    // running backwards for a burst that was already due, such as a remainder put back at offset
    // 0.
    if (!arrivals.empty() && kStart + arrivals.front().first <= now + timeout) {
      now = std::max(now, kStart + arrivals.front().first);
      return 1;
    }
    now += timeout;
    return 0;
  }
  TimePoint Now() override { return now; }
  void Pause(platform::timing::Milliseconds wait) override { now += wait; }

  // Bytes still on the line, in order, which shows whether the reader took more than it should.
  std::string Unread() const {
    std::string rest;
    for (const auto& [at, bytes] : arrivals) rest += bytes;
    return rest;
  }
};

// In the quiet spell case bytes come at 10 and 20 ms, so the read ends at 20 + 50 = 70 ms and "D"
// stays unread. In the trickle case the last byte at 200 ms would allow quiet until 350 ms, but
// the total cuts it off at 250 ms.
TEST(DriveRead, EndsAtTheFirstOfItsRules) {
  const struct {
    const char* name;
    std::deque<std::pair<milliseconds, std::string>> arrivals;
    std::size_t count;
    // As the cases use it: the end bytes, the quiet spell and the total time, both in
    // milliseconds. Empty end bytes or a quiet spell of 0 switch that rule off, while a total of 0
    // still takes what is waiting.
    ReadEnd end;
    // `excess` holds bytes that were read along with the end bytes but lie beyond them; `unread`
    // below holds bytes that were not taken from the line.
    std::string answer, excess;
    Ending ending;
    milliseconds ended_at;
    std::string unread;
  } cases[] = {
      {"end bytes", {{milliseconds(5), "PWR=01\rNEXT"}}, 4096, {"\r", 0, 1000},
       "PWR=01\r", "NEXT", Ending::kComplete, milliseconds(5), ""},
      {"split, pauses shorter than the quiet spell",
       {{milliseconds(10), "PW"}, {milliseconds(40), "R=0"}, {milliseconds(70), "1\r"}}, 4096, {"\r", 50, 1000},
       "PWR=01\r", "", Ending::kComplete, milliseconds(70), ""},
      {"end bytes split over two bursts", {{milliseconds(1), "OK\r"}, {milliseconds(2), "\nOK"}}, 4096,
       {"\r\n", 0, 1000}, "OK\r\n", "OK", Ending::kComplete, milliseconds(2), ""},
      {"quiet spell", {{milliseconds(10), "AB"}, {milliseconds(20), "C"}, {milliseconds(200), "D"}}, 4096,
       {"", 50, 1000}, "ABC", "", Ending::kTimedOut, milliseconds(70), "D"},
      {"no quiet spell before the first byte", {{milliseconds(300), "A"}}, 4096, {"", 50, 1000},
       "A", "", Ending::kTimedOut, milliseconds(350), ""},
      {"count", {{milliseconds(0), "ABCDEFGH"}}, 4, {"", 0, 1000}, "ABCD", "", Ending::kComplete,
       milliseconds(0), "EFGH"},
      {"count before the end bytes", {{milliseconds(0), "ABC\r"}}, 3, {"\r", 0, 1000}, "ABC", "",
       Ending::kComplete, milliseconds(0), "\r"},
      {"nothing comes", {}, 4096, {"\r", 50, 500}, "", "", Ending::kTimedOut, milliseconds(500), ""},
      {"comes too late", {{milliseconds(600), "late\r"}}, 4096, {"\r", 0, 500}, "", "", Ending::kTimedOut,
       milliseconds(500), "late\r"},
      {"a trickle outlasts the total", {{milliseconds(100), "a"}, {milliseconds(200), "b"}, {milliseconds(300), "c"}},
       4096, {"", 150, 250}, "ab", "", Ending::kTimedOut, milliseconds(250), "c"},
      {"no time: only what is waiting", {{milliseconds(0), "now"}, {milliseconds(1), "later"}}, 4096,
       {"", 0, 0}, "now", "", Ending::kTimedOut, milliseconds(0), "later"},
  };
  for (const auto& c : cases) {
    ScriptedReadLine line;
    line.arrivals = c.arrivals;
    std::string answer, excess;
    int error = 0;
    // `line` is passed twice, as system calls and as clock; the descriptor 3 is ignored by the
    // fake.
    EXPECT_EQ(DriveRead(line, line, 3, c.count, c.end, answer, excess, error), c.ending) << c.name;
    EXPECT_EQ(answer, c.answer) << c.name;
    EXPECT_EQ(excess, c.excess) << c.name;
    EXPECT_EQ(line.now - kStart, c.ended_at) << c.name;
    EXPECT_EQ(line.Unread(), c.unread) << c.name;
    // A timeout of 0 would not move the scripted time, so a reader that asked for one could loop
    // without getting nearer its deadline.
    for (const milliseconds wait : line.waits) EXPECT_GT(wait.count(), 0) << c.name << ": a wait for nothing";
  }
}

TEST(DriveRead, ACountOfZeroReadsNothing) {
  ScriptedReadLine line;
  line.arrivals = {{milliseconds(0), "x"}};
  std::string answer, excess;
  int error = 0;
  EXPECT_EQ(DriveRead(line, line, 3, 0, {"", 0, 1000}, answer, excess, error), Ending::kComplete);
  EXPECT_EQ(line.reads, 0);
  EXPECT_EQ(answer, "");
}

// The scripted interruptions and false wake-ups cost no time, so an end at 30 ms shows that the
// reader went back to waiting until the burst came.
TEST(DriveRead, InterruptedCallsAndEarlyWakeUpsDoNotEndTheRead) {
  ScriptedReadLine line;
  line.arrivals = {{milliseconds(30), "OK\r"}};
  line.read_results = {EINTR, EINTR};
  line.wait_results = {-EINTR, 1, 1};
  std::string answer, excess;
  int error = 0;
  EXPECT_EQ(DriveRead(line, line, 3, 4096, {"\r", 0, 1000}, answer, excess, error), Ending::kComplete);
  EXPECT_EQ(answer, "OK\r");
  EXPECT_EQ(line.now - kStart, milliseconds(30));
}

// The first read takes "PW" and the second fails. An end of the data carries no errno of its own
// and is reported as EIO; in the last case EAGAIN sends the reader into a wait, which then fails
// with EBADF.
TEST(DriveRead, ALineThatFailsKeepsWhatCameBefore) {
  const struct {
    const char* name;
    int read_result, wait_result, error;
  } cases[] = {
      {"read error", EIO, 0, EIO},
      {"end of the data", 0, 0, EIO},
      {"wait error", EAGAIN, -EBADF, EBADF},
  };
  for (const auto& c : cases) {
    ScriptedReadLine line;
    line.arrivals = {{milliseconds(0), "PW"}};
    line.failing_read = 2;  // the read after the one that takes "PW"
    line.failure = c.read_result;
    // A 0 in the table means that no wait is scripted, not a wait that times out.
    if (c.wait_result != 0) line.wait_results = {c.wait_result};
    std::string answer, excess;
    int error = 0;
    EXPECT_EQ(DriveRead(line, line, 3, 4096, {"\r", 0, 1000}, answer, excess, error), Ending::kFailed) << c.name;
    EXPECT_EQ(answer, "PW") << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

}  // namespace
