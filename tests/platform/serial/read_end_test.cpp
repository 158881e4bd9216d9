// Where a read ends: the end bytes, the count, the quiet spell, the deadline.
#include "platform/serial/read_end.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace platform;
using namespace platform::read_end;
using std::chrono::milliseconds;

TEST(ReadEnd, TakeStopsAtTheCountOrWhereTheEndBytesFirstStandWhole) {
  const struct {
    std::string so_far, arrived, end_bytes;
    std::size_t count;
    std::size_t bytes;
    bool complete;
  } cases[] = {
      // No end bytes: the count alone.
      {"", "OK", "", 4096, 2, false},
      {"AB", "CDEF", "", 4, 2, true},
      {"", "ABCD", "", 4, 4, true},
      {"", "", "", 0, 0, true},
      {"", "ABC", "", 0, 0, true},
      // End bytes are part of the read; what follows them is not.
      {"", "PWR=01\rNEXT", "\r", 4096, 7, true},
      {"", "OK\r\nOK\r\n", "\r\n", 4096, 4, true},
      {"", "\r\n", "\r\n", 4096, 2, true},
      {"", "OK\r", "\r\n", 4096, 3, false},
      // End bytes begun among the bytes held end with the first new one.
      {"OK\r", "\nmore", "\r\n", 4096, 1, true},
      {"A\r", "\r\n", "\r\n", 4096, 2, true},
      {"AB", "C\x03", "BC\x03", 4096, 2, true},
      // End bytes begun and broken off do not end it.
      {"x\r", "y\n", "\r\n", 4096, 2, false},
      // End bytes cut by the count do not end it early; the count ends it.
      {"", "ABC\r", "\r", 3, 3, true},
      {"AB", "\r\n", "\r\n", 3, 1, true},
      // A zero byte is a byte like any other.
      {"", std::string("a\0b\0", 4), std::string("\0", 1), 4096, 2, true},
  };
  for (const auto& c : cases) {
    const Taken taken = Take(c.so_far, c.arrived, c.end_bytes, c.count);
    EXPECT_EQ(taken.bytes, c.bytes) << c.so_far << "|" << c.arrived;
    EXPECT_EQ(taken.complete, c.complete) << c.so_far << "|" << c.arrived;
  }
}

TEST(ReadEnd, DeadlineIsTheEarlierOfTheTotalAndTheQuietSpellAfterTheLastByte) {
  const timing::TimePoint start{};
  const struct {
    std::uint32_t interval, total;
    std::optional<milliseconds> last_byte;
    milliseconds deadline;
  } cases[] = {
      {0, 1000, std::nullopt, milliseconds(1000)},
      {0, 1000, milliseconds(400), milliseconds(1000)},   // no quiet-spell rule
      {50, 1000, std::nullopt, milliseconds(1000)},       // no byte yet: no quiet spell
      {50, 1000, milliseconds(400), milliseconds(450)},
      {50, 1000, milliseconds(980), milliseconds(1000)},  // the total comes first
      {50, 0, std::nullopt, milliseconds(0)},
  };
  for (const auto& c : cases) {
    const std::optional<timing::TimePoint> last =
        c.last_byte ? std::optional<timing::TimePoint>(start + *c.last_byte) : std::nullopt;
    EXPECT_EQ(Deadline(ReadEnd{"", c.interval, c.total}, start, last).At(), start + c.deadline)
        << c.interval << " " << c.total;
  }
}

}  // namespace
