// The line-event bookkeeping, without a device.
#include "platform/serial/posix/comm_events.h"

#include <gtest/gtest.h>

#include "platform/serial/comm.h"

namespace {

using namespace platform;
using namespace platform::comm_events;

// Feeds hand-made queues and counter values to the event bookkeeping, so that each rule can be
// checked without a port. A ReceiveWatch is reset with the number of bytes already waiting; each
// Look then gets the layer's queue, the count still in the driver and the event character, and
// reports what arrived since the look before. The looks in a test build on one another, so their
// order matters. CounterEvents and CounterErrors instead compare two LineCounters snapshots.
std::deque<unsigned char> Queue(const std::string& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(ReceiveWatch, ReportsArrivalsNotBytesThatWereAlreadyWaiting) {
  ReceiveWatch watch;
  watch.Reset(3);  // three bytes waited when the mask was set
  EXPECT_EQ(watch.Look(Queue(""), 3, '\n'), 0u) << "still in the driver";
  EXPECT_EQ(watch.Look(Queue("ab\n"), 0, '\n'), 0u) << "taken from the driver, but not new";
  // Queue and driver count together: 0+3 and 3+0 both match the 3 from the reset, while 4+0 is one
  // byte more.
  EXPECT_EQ(watch.Look(Queue("ab\nc"), 0, '\n'), EV_RXCHAR);
  EXPECT_EQ(watch.Look(Queue("ab\nc"), 0, '\n'), 0u) << "not again for the same byte";
  EXPECT_EQ(watch.Look(Queue("ab\nc"), 2, '\n'), EV_RXCHAR) << "arrivals the queue had no room for";
}

TEST(ReceiveWatch, SeesTheEventCharacterOnlyAmongNewBytes) {
  ReceiveWatch watch;
  watch.Reset(0);
  EXPECT_EQ(watch.Look(Queue("x\r"), 0, '\r'), EV_RXCHAR | EV_RXFLAG);
  // The \r is still queued but was counted by the look before; only y is new.
  EXPECT_EQ(watch.Look(Queue("x\ry"), 0, '\r'), EV_RXCHAR);
  watch.Reset(0);  // the queue was purged
  EXPECT_EQ(watch.Look(Queue("z"), 0, '\r'), EV_RXCHAR);
}

TEST(ReceiveWatch, BytesAReadTakesOrGivesBackAreNoNews) {
  ReceiveWatch watch;
  watch.Reset(0);
  EXPECT_EQ(watch.Look(Queue("abc"), 0, '\r'), EV_RXCHAR);
  watch.Taken(3);  // a read took all three
  EXPECT_EQ(watch.Look(Queue(""), 0, '\r'), 0u);
  watch.Taken(2);  // and two more that came and went between looks
  watch.Returned(1);  // of which it gave one back
  // Taking two bytes no look had seen must not push the count below 0; the returned byte then
  // makes it 1, and x is that byte.
  EXPECT_EQ(watch.Look(Queue("x"), 0, '\r'), 0u);
  EXPECT_EQ(watch.Look(Queue("xy"), 0, '\r'), EV_RXCHAR);
}

TEST(LineCounters, ChangesBecomeEventsAndErrors) {
  const LineCounters before{};
  // Gives a snapshot that differs from the all-zero one in a single counter, so each case tests
  // one counter alone.
  const auto with = [](int LineCounters::*field) {
    LineCounters c{};
    c.*field = 1;
    return c;
  };
  const struct {
    int LineCounters::*field;
    std::uint32_t events, errors;
  } cases[] = {
      {&LineCounters::cts, EV_CTS, 0},
      {&LineCounters::dsr, EV_DSR, 0},
      {&LineCounters::dcd, EV_RLSD, 0},
      {&LineCounters::rng, EV_RING, 0},
      {&LineCounters::brk, EV_BREAK, CE_BREAK},
      {&LineCounters::frame, EV_ERR, CE_FRAME},
      {&LineCounters::overrun, EV_ERR, CE_OVERRUN},
      {&LineCounters::parity, EV_ERR, CE_RXPARITY},
      {&LineCounters::buf_overrun, EV_ERR, CE_RXOVER},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CounterEvents(before, with(c.field)), c.events);
    EXPECT_EQ(CounterErrors(before, with(c.field)), c.errors);
  }
  EXPECT_EQ(CounterEvents(before, before), 0u);
}

}  // namespace
