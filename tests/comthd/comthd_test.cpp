// The line-event watcher, driven by line events scripted in the recording
// layer. Dispatches run on this (the main) thread, from CheckSynchronize or
// from close's wait for the watcher.
#include "comthd/comthd.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/comm_recording.h"
#include "rs232c/rs232c.h"

namespace {

using namespace platform;
using testsupport::RecordingComm;
using Log = std::vector<std::string>;
// The tests script line events in a RecordingComm, let the watcher thread take them, and run the
// resulting handlers on the main thread. Handlers are mostly assigned before open, because open
// derives the event mask from them and does not change it later. Those made by Note log their name
// and the byte count, so one log shows both the firing order and the state each handler saw.
// Closing ends a pending wait, runs a dispatch still queued and waits for the watcher to finish.
constexpr auto kBound = std::chrono::seconds(10);

class Watcher : public ::testing::Test {
 protected:
  // A handler that notes its name and the watcher's count of waiting bytes,
  // and checks that the watcher is the sender.
  TNotifyEvent Note(const std::string& name) {
    // The count is read when the handler runs, so the log shows its value at dispatch, not at
    // assignment.
    return [this, name](TObject* sender) {
      auto* watcher = dynamic_cast<tcommthread*>(sender);
      ASSERT_NE(watcher, nullptr) << name << " did not get the watcher as sender";
      log_.push_back(name + ":" + std::to_string(watcher->inquecount));
    };
  }
  // Runs the next dispatch the watcher hands over; false if none came.
  bool Dispatch() {
    // The limit on tries turns a dispatch that does not come into a failed check instead of a
    // hang.
    for (int i = 0; i < 100; ++i) {
      if (CheckSynchronize(100)) return true;
    }
    return false;
  }

  // comm_ has to stay ahead of port_, which is given its address and must be destroyed first.
  RecordingComm comm_;
  Trs232c port_{nullptr, &comm_};
  Log log_;
};

// The watcher alone, on a handle of its own: it knows the device and the
// dispatch it was given, nothing of a port component.
TEST(WatcherAlone, HandsEachWaitsEventsAndItselfToItsDispatch) {
  RecordingComm comm;
  const CommHandle handle = comm.CreateFile("COM3");
  ASSERT_TRUE(comm.SetCommMask(handle, EV_RXCHAR | EV_CTS));
  std::vector<std::pair<std::uint32_t, std::int32_t>> seen;
  tcommthread* self = nullptr;
  tcommthread watcher(comm, handle, [&](tcommthread& sender, std::uint32_t occurred) {
    self = &sender;
    // Refreshes inquecount before it is noted, so each entry pairs an event with the bytes waiting
    // at that moment.
    sender.countinput();
    seen.emplace_back(occurred, sender.inquecount);
  });
  watcher.Resume();
  comm.PushEvent(EV_CTS, 0);
  comm.PushEvent(EV_RXCHAR, 6);
  for (int i = 0; i < 1000 && seen.size() < 2; ++i) CheckSynchronize(10);
  EXPECT_EQ(self, &watcher);
  EXPECT_EQ(seen, (std::vector<std::pair<std::uint32_t, std::int32_t>>{{EV_CTS, 0}, {EV_RXCHAR, 6}}));
  // Terminate comes before the zero mask that ends the pending wait; the other way round, the
  // woken watcher could begin another wait and WaitFor would not return. The handle is closed only
  // when the thread no longer uses it.
  watcher.Terminate();
  comm.SetCommMask(handle, 0);
  watcher.WaitFor();
  EXPECT_TRUE(comm.CloseHandle(handle));
}

TEST_F(Watcher, FiresTheHandlersOfOneWaitInTheFixedOrder) {
  // The handlers are assigned in exactly the reverse of their firing order, so the order of
  // assignment cannot produce the expected log.
  port_.OnTXEMPTY = Note("TXEMPTY");
  port_.OnRXFLAG = Note("RXFLAG");
  port_.OnRXCHAR = Note("RXCHAR");
  port_.OnRLSD = Note("RLSD");
  port_.OnRING = Note("RING");
  port_.OnERR = Note("ERR");
  port_.OnDSR = Note("DSR");
  port_.OnCTS = Note("CTS");
  port_.OnBREAK = Note("BREAK");
  ASSERT_TRUE(port_.open());
  // All nine events arrive in one wait. Bytes are counted only when the receive event's turn
  // comes, so the handlers before RXCHAR log 0 and the others 5.
  comm_.PushEvent(0x1FF, 5);
  ASSERT_TRUE(Dispatch());
  EXPECT_EQ(log_, (Log{"BREAK:0", "CTS:0", "DSR:0", "ERR:0", "RING:0", "RLSD:0", "RXCHAR:5", "RXFLAG:5",
                       "TXEMPTY:5"}));

  log_.clear();
  comm_.PushEvent(EV_CTS | EV_RXCHAR, 1);
  ASSERT_TRUE(Dispatch());
  EXPECT_EQ(log_, (Log{"CTS:5", "RXCHAR:1"})) << "the count is that of the last receive event";
  EXPECT_TRUE(port_.close());
}

TEST_F(Watcher, PacketFiresWheneverEnoughBytesWait) {
  // With a packetsize of 16, 10 waiting bytes fire RXCHAR alone; 20 reach the size, so PACKET
  // fires first and both handlers see a count of 0. A size of 0 turns packets off, while -1 lies
  // below even a count of 0.
  const struct {
    std::int32_t packetsize;
    std::vector<std::uint32_t> waiting;
    Log log;
  } cases[] = {
      {0, {20}, {"RXCHAR:20"}},
      {16, {10, 20, 25}, {"RXCHAR:10", "PACKET:0", "RXCHAR:0", "PACKET:0", "RXCHAR:0"}},
      {16, {16}, {"PACKET:0", "RXCHAR:0"}},
      {-1, {0, 3}, {"PACKET:0", "RXCHAR:0", "PACKET:0", "RXCHAR:0"}},  // a signed comparison
  };
  for (const auto& c : cases) {
    log_.clear();
    port_.packetsize = c.packetsize;
    port_.OnRXCHAR = Note("RXCHAR");
    port_.OnPACKET = Note("PACKET");
    ASSERT_TRUE(port_.open());
    for (std::uint32_t waiting : c.waiting) {
      comm_.PushEvent(EV_RXCHAR, waiting);
      ASSERT_TRUE(Dispatch());
    }
    EXPECT_EQ(log_, c.log) << "packetsize " << c.packetsize;
    EXPECT_TRUE(port_.close());
  }
}

TEST_F(Watcher, PacketAloneStartsAWatcherAndFiresWithoutRxchar) {
  port_.packetsize = 2;
  port_.OnPACKET = Note("PACKET");
  ASSERT_TRUE(port_.open());
  // OnPACKET depends on the receive event, so it puts that bit in the mask even with OnRXCHAR
  // unset.
  EXPECT_EQ(comm_.Calls().at(6), "SetCommMask(0x1)");
  comm_.PushEvent(EV_RXCHAR, 2);
  ASSERT_TRUE(Dispatch());
  EXPECT_EQ(log_, Log{"PACKET:0"});
  EXPECT_TRUE(port_.close());
}

TEST_F(Watcher, HandlersAreReadAtDispatchButTheMaskIsFixedAtOpen) {
  port_.OnRXCHAR = Note("RXCHAR");
  ASSERT_TRUE(port_.open());
  port_.packetsize = 1;
  port_.OnPACKET = Note("PACKET");  // its event is in the mask already
  port_.OnCTS = Note("CTS");        // its event is not
  comm_.PushEvent(EV_CTS | EV_RXCHAR, 3);
  ASSERT_TRUE(Dispatch());
  EXPECT_EQ(log_, (Log{"PACKET:0", "RXCHAR:0"}));

  port_.OnRXCHAR = nullptr;
  // With no bytes waiting the packetsize of 1 is not reached, so PACKET stays silent too.
  comm_.PushEvent(EV_RXCHAR, 0);
  ASSERT_TRUE(Dispatch());
  EXPECT_EQ(log_.size(), 2u) << "an unassigned handler does not fire";
  EXPECT_TRUE(port_.close());
}

TEST_F(Watcher, CloseWhileWaitingEndsTheWaitEmptyAndFiresNothing) {
  port_.OnRXCHAR = Note("RXCHAR");
  port_.OnClose = [this](TObject*) { log_.push_back("Close"); };
  ASSERT_TRUE(port_.open());
  // Without this, close could come before the watcher waits, and no pending wait would be ended.
  ASSERT_TRUE(comm_.WaitUntilWaiting(kBound));
  const std::size_t opened = comm_.Calls().size();
  EXPECT_TRUE(port_.close());
  EXPECT_EQ(log_, Log{"Close"});
  const auto calls = comm_.Calls();
  EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(opened), calls.end()),
            (std::vector<std::string>{"PurgeComm(0x3)", "SetCommMask(0x0)", "CloseHandle"}));
}

TEST_F(Watcher, ADispatchStillPendingRunsDuringCloseBeforeOnClose) {
  port_.OnRXCHAR = Note("RXCHAR");
  port_.OnClose = [this](TObject*) { log_.push_back("Close"); };
  ASSERT_TRUE(port_.open());
  comm_.PushEvent(EV_RXCHAR, 3);
  // The watcher now needs this thread to run its dispatch, while this thread goes on into close
  // and waits for the watcher.
  ASSERT_TRUE(comm_.WaitUntilEventsTaken(kBound));
  EXPECT_TRUE(port_.close()) << "would hang if the wait for the watcher ran no dispatches";
  EXPECT_EQ(log_, (Log{"RXCHAR:3", "Close"}));
}

TEST_F(Watcher, AnErrorFromAHandlerStopsTheWatcherButNotClose) {
  int calls = 0;
  port_.OnRXCHAR = [&](TObject*) {
    ++calls;
    throw std::runtime_error("handler failed");
  };
  ASSERT_TRUE(port_.open());
  comm_.PushEvent(EV_RXCHAR, 1);
  ASSERT_TRUE(Dispatch()) << "the error stays with the watcher";
  comm_.PushEvent(EV_RXCHAR, 2);
  EXPECT_TRUE(port_.close());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(comm_.Waits(), 1) << "the watcher waited again after the error";
}

TEST_F(Watcher, AFailedWaitDispatchesNothingAndTheWatcherWaitsAgain) {
  port_.OnRXCHAR = Note("RXCHAR");
  ASSERT_TRUE(port_.open());
  comm_.PushWaitFailure();
  comm_.PushEvent(EV_RXCHAR, 4);
  ASSERT_TRUE(Dispatch());
  EXPECT_EQ(log_, Log{"RXCHAR:4"});
  // At least two, because the watcher may have begun a third wait by now.
  EXPECT_GE(comm_.Waits(), 2);
  EXPECT_TRUE(port_.close());
}

TEST_F(Watcher, ANewOpenStartsANewWatcher) {
  std::vector<TObject*> senders;
  port_.OnRXCHAR = [&](TObject* sender) { senders.push_back(sender); };
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(port_.open());
    comm_.PushEvent(EV_RXCHAR, 1);
    ASSERT_TRUE(Dispatch());
    EXPECT_TRUE(port_.close());
  }
  // Only the number is checked, since the second watcher may be allocated at the address of the
  // first.
  ASSERT_EQ(senders.size(), 2u);
}

}  // namespace
