// Writing with a time-out, with the clock and system calls injected.
#include "platform/serial/posix/comm_write.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <numeric>
#include <string>

namespace {

using namespace platform::comm_write;
using platform::timing::TimePoint;
using std::chrono::milliseconds;

// A line whose behaviour the test scripts, on a clock that moves only when
// the writer waits.
class ScriptedLine : public LineIo, public platform::timing::Clock {
 public:
  // Per write call: the most the line takes, or -errno. When empty, the line
  // takes everything unless `stalled`.
  std::deque<long> takes;
  bool stalled = false;
  // Per wait for room: 1 room, 0 time ran out (the clock moves on by the
  // whole wait), -errno. When empty: 0.
  std::deque<int> room;
  // Per look at the output queue: the count, or -errno. When empty:
  // `queue_after`.
  std::deque<long> queue;
  long queue_after = 0;

  std::string handed;
  std::vector<int> waits, pauses;
  int clock_reads = 0;
  TimePoint now{};

  long Write(int, const unsigned char* bytes, std::size_t count) override {
    long take = static_cast<long>(count);
    if (!takes.empty()) {
      take = takes.front();
      takes.pop_front();
    } else if (stalled) {
      // A full non-blocking descriptor answers this way. It applies only once takes is used up, so
      // a test can let 5 bytes through and then block the line.
      take = -EAGAIN;
    }
    if (take < 0) {
      errno = static_cast<int>(-take);
      return -1;
    }
    const std::size_t n = std::min(static_cast<std::size_t>(take), count);
    handed.append(reinterpret_cast<const char*>(bytes), n);
    return static_cast<long>(n);
  }
  int WaitWritable(int, int timeout_ms) override {
    waits.push_back(timeout_ms);
    int r = 0;
    if (!room.empty()) {
      r = room.front();
      room.pop_front();
    }
    // Only a wait that runs out costs time. Room found, or an error, leaves the clock where it
    // was, so elapsed time in a test is exactly the sum of the timed-out waits and the pauses.
    if (r == 0) now += milliseconds(timeout_ms);
    if (r < 0) {
      errno = -r;
      return -1;
    }
    return r;
  }
  long OutputQueued(int) override {
    long q = queue_after;
    if (!queue.empty()) {
      q = queue.front();
      queue.pop_front();
    }
    if (q < 0) {
      errno = static_cast<int>(-q);
      return -1;
    }
    return q;
  }
  void Pause(platform::timing::Milliseconds wait) override {
    pauses.push_back(static_cast<int>(wait.count()));
    now += wait;
  }
  TimePoint Now() override {
    ++clock_reads;
    return now;
  }
};

// A write of the bytes of a literal, which outlives every write of a test.
template <std::size_t N>
PendingWrite Bytes(const char (&text)[N]) {
  // N counts the literal's closing zero, so N - 1 leaves it out: "abc" has N = 4 and gives 3
  // bytes.
  return {{reinterpret_cast<const unsigned char*>(text), N - 1}, 0};
}

TEST(DriveWrite, HandsOverShortWritesInOrderAndWaitsForTheDrain) {
  ScriptedLine line;
  // Takes of 3 and 2 bytes leave 11 of the 16, which go in one call once the script is empty. The
  // interrupted call and the one that takes 0 bytes may together cost just one wait, and as
  // finding room does not move the clock, that wait still gets the full 1000 ms. The queue counts
  // 40 and 10 cost one pause each; 0 ends the drain.
  line.takes = {3, 2, -EINTR, 0};
  line.room = {1};
  line.queue = {40, 10, 0};
  PendingWrite write = Bytes("0123456789abcdef");
  int error = 0;
  EXPECT_EQ(DriveWrite(line, line, 3, write, milliseconds(1000), error), Progress::kDone);
  EXPECT_EQ(line.handed, "0123456789abcdef");
  EXPECT_EQ(write.sent, 16u);
  EXPECT_EQ(line.waits, std::vector<int>{1000});  // the whole time left, no more
  EXPECT_EQ(line.pauses.size(), 2u);
}

TEST(DriveWrite, AStalledLineTimesOutAtTheDeadlineAndGoesOnLaterWithoutResending) {
  ScriptedLine line;
  line.takes = {5};
  line.stalled = true;
  PendingWrite write = Bytes("0123456789");
  const auto start = line.now;
  int error = 0;
  EXPECT_EQ(DriveWrite(line, line, 3, write, milliseconds(300), error), Progress::kTimedOut);
  EXPECT_EQ(line.now - start, milliseconds(300));
  EXPECT_EQ(write.sent, 5u);

  // The same PendingWrite goes in again with sent at 5, so only "56789" may follow. A restart from
  // the first byte would leave "012340123456789" in handed.
  line.stalled = false;
  EXPECT_EQ(DriveWrite(line, line, 3, write, milliseconds(300), error), Progress::kDone);
  EXPECT_EQ(line.handed, "0123456789");
}

TEST(DriveWrite, AQueueThatNeverDrainsTimesOutWithoutWaitingPastTheDeadline) {
  ScriptedLine line;
  line.queue_after = 7;
  PendingWrite write = Bytes("abc");
  const auto start = line.now;
  int error = 0;
  EXPECT_EQ(DriveWrite(line, line, 3, write, milliseconds(123), error), Progress::kTimedOut);
  EXPECT_EQ(line.now - start, milliseconds(123));
  // The pauses must add up to the time-out exactly while none exceeds the poll interval, so a last
  // pause that would overrun has to be cut to the time left.
  EXPECT_EQ(std::accumulate(line.pauses.begin(), line.pauses.end(), 0), 123);
  EXPECT_LE(*std::max_element(line.pauses.begin(), line.pauses.end()), platform::timing::kDrainPoll.count());
  EXPECT_EQ(write.sent, 3u) << "everything was handed over; only the drain is missing";
}

TEST(DriveWrite, NoTimeOnlyLooks) {
  // With a time-out of 0 the bytes are still offered and the queue still looked at, so a line that
  // takes and drains at once gives kDone.
  const auto at_once = [](ScriptedLine& line, PendingWrite write) {
    int error = 0;
    return DriveWrite(line, line, 3, write, milliseconds(0), error);
  };
  ScriptedLine drained;
  EXPECT_EQ(at_once(drained, Bytes("abc")), Progress::kDone);
  ScriptedLine queued;
  queued.queue_after = 3;
  EXPECT_EQ(at_once(queued, Bytes("abc")), Progress::kTimedOut);
  ScriptedLine stalled;
  stalled.stalled = true;
  EXPECT_EQ(at_once(stalled, Bytes("abc")), Progress::kTimedOut);
  for (const ScriptedLine* line : {&drained, &queued, &stalled}) {
    EXPECT_TRUE(line->waits.empty());
    EXPECT_TRUE(line->pauses.empty());
  }
}

TEST(DriveWrite, ReadsTheClockOnlyOnceTheLineMakesItWait) {
  ScriptedLine whole;
  PendingWrite write = Bytes("abc");
  int error = 0;
  EXPECT_EQ(DriveWrite(whole, whole, 3, write, milliseconds(30000), error), Progress::kDone);
  EXPECT_EQ(whole.clock_reads, 0);
  ScriptedLine stalled;
  stalled.stalled = true;
  // The first call handed over all 3 bytes, so the write must start afresh: with nothing left to
  // send, the stalled line would not be asked to take any and the queue of 0 would count as
  // drained.
  write = Bytes("abc");
  EXPECT_EQ(DriveWrite(stalled, stalled, 3, write, milliseconds(30000), error), Progress::kTimedOut);
  EXPECT_GT(stalled.clock_reads, 0);
}

TEST(DriveWrite, ALineErrorFailsTheWrite) {
  for (int failing_call : {0, 1}) {
    ScriptedLine line;
    if (failing_call == 0) line.takes = {-EIO};
    // EAGAIN is no failure in itself; it sends the writer to WaitWritable, whose EBADF is then the
    // error reported.
    if (failing_call == 1) line.takes = {-EAGAIN}, line.room = {-EBADF};
    PendingWrite write = Bytes("abc");
    int error = 0;
    EXPECT_EQ(DriveWrite(line, line, 3, write, milliseconds(100), error), Progress::kFailed);
    EXPECT_EQ(error, failing_call == 0 ? EIO : EBADF);
  }
}

TEST(DriveWrite, ADriverThatCannotCountItsQueueCountsAsDrained) {
  ScriptedLine line;
  // The bytes are already handed over when the count fails, so the error ends the drain instead of
  // failing the write.
  line.queue = {-ENOTTY};
  PendingWrite write = Bytes("abc");
  int error = 0;
  EXPECT_EQ(DriveWrite(line, line, 3, write, milliseconds(100), error), Progress::kDone);
  EXPECT_TRUE(line.pauses.empty());
}

}  // namespace
