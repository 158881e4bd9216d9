// The port component against the recording layer: what it asks of the
// device, in which order and with which values.
#include "rs232c/rs232c.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/comm_recording.h"

namespace {

using namespace platform;
using testsupport::RecordingComm;
using Calls = std::vector<std::string>;

// The calls of a successful open with default settings and no handler assigned, hence the event
// mask 0x0. Other tests lean on this order: the mask is looked up as call number 6, counted from
// 0, and the length of the list is used to skip past the open. A step added to open or moved
// within it changes those too.
const Calls kOpenCalls = {"CreateFile(COM1)", "SetupComm(1024,1024)", "GetCommState",   "SetCommState",
                          "GetCommTimeouts",  "SetCommTimeouts",      "SetCommMask(0x0)", "PurgeComm(0xf)"};

// What the device reports before the component changes anything.
DCB DeviceState() {
  // Each value differs from the component's default for the same field, so a test can tell a field
  // that open wrote from one it left alone: 1200 against 9600 for the rate, 1 against 17 for
  // XonChar.
  return {.BaudRate = 1200, .Flags = 0x3011, .XonLim = 2048, .XoffLim = 512, .ByteSize = 7, .Parity = MARKPARITY,
          .StopBits = TWOSTOPBITS, .XonChar = 1, .XoffChar = 2, .ErrorChar = 3, .EofChar = 26, .EvtChar = 4};
}

class Component : public ::testing::Test {
 protected:
  // Timeouts that open never writes in these tests, so any of them left in the result would show.
  Component() { comm_.SetDevice(DeviceState(), COMMTIMEOUTS{7, 8, 9, 10, 11}); }
  // A handler that notes its name and sender.
  TNotifyEvent Note(const std::string& name) {
    // The handler keeps a pointer to the fixture and a copy of the name, so it can be given to any
    // port that fires it while the fixture lives.
    return [this, name](TObject* sender) {
      log_.push_back(name);
      senders_.push_back(sender);
    };
  }
  // The calls made since `first`.
  Calls CallsFrom(std::size_t first) const {
    const Calls all = comm_.Calls();
    // Both iterators must come from the one copy in `all`. The clamp makes a `first` beyond the
    // end give an empty list instead of an invalid range.
    return Calls(all.begin() + static_cast<long>(std::min(first, all.size())), all.end());
  }

  // The order of these members matters. comm_ comes before port_ and so is destroyed after it,
  // because a port that is still open closes through the layer when it is destroyed. log_ and
  // senders_ go before port_, so a test whose OnClose writes to them closes port_ itself.
  RecordingComm comm_;
  Trs232c port_{nullptr, &comm_};
  std::vector<std::string> log_;
  std::vector<TObject*> senders_;
};

TEST_F(Component, StartsWithTheDefaultsOfThePropertyTable) {
  EXPECT_EQ(port_.charbit, 8);
  EXPECT_EQ(port_.stopbit, "1");
  EXPECT_EQ(port_.bps, 9600);
  EXPECT_EQ(port_.portname, "COM1");
  EXPECT_EQ(port_.rxbuffsize, 1024);
  EXPECT_EQ(port_.txbuffsize, 1024);
  EXPECT_EQ(port_.readinterval, 0);
  EXPECT_EQ(port_.txtimeout, 30000);
  EXPECT_EQ(port_.rxtimeout, 30000);
  EXPECT_EQ(port_.paritymode, "\x96\xB3\x82\xB5");  // 無し
  EXPECT_EQ(port_.flowflag, 1);
  EXPECT_EQ(port_.flow(), rsflowset{dfBinary});
  EXPECT_EQ(port_.packetsize, 0);
  EXPECT_EQ(port_.XonLim, 0);
  EXPECT_EQ(port_.XoffLim, 0);
  EXPECT_EQ(port_.XonChar, 17) << "DC1 resumes output";
  EXPECT_EQ(port_.XoffChar, 19) << "DC3 stops it";
  EXPECT_EQ(port_.ErrorChar, 0);
  EXPECT_EQ(port_.EofChar, 0);
  EXPECT_EQ(port_.EvtChar, 0);
  EXPECT_EQ(port_.lockwait, 0) << "a busy device fails the open at once";
  for (const TNotifyEvent* handler :
       {&port_.OnBREAK, &port_.OnCTS, &port_.OnDSR, &port_.OnERR, &port_.OnRING, &port_.OnRLSD, &port_.OnRXCHAR,
        &port_.OnRXFLAG, &port_.OnTXEMPTY, &port_.OnCreate, &port_.OnOpen, &port_.OnClose, &port_.OnPACKET}) {
    EXPECT_FALSE(*handler);
  }
  EXPECT_TRUE(comm_.Calls().empty()) << "construction touches no device";
}

TEST_F(Component, FlowIsTheSetViewOfBitsZeroToFourteenOfTheFlagWord) {
  // The position in this array is the bit number, so the order must not change: dfOutX at 8 and
  // dfInX at 9 give 256 + 512 = 768 below.
  const rsflow members[] = {dfBinary,        dfParity,        dfOutxCtsFlow,    dfOutxDsrFlow,      dfDtrControl_b0,
                            dfDtrControl_b1, dfDsrSensitivity, dfTXContinueOnXoff, dfOutX,          dfInX,
                            dfErrorChar,     dfNull,          dfRtsControl_b0,  dfRtsControl_b1,    dfAbortOnError};
  for (int bit = 0; bit < 15; ++bit) {
    port_.setflow({members[bit]});
    EXPECT_EQ(port_.flowflag, 1 << bit);
    EXPECT_EQ(port_.flow(), rsflowset{members[bit]});
  }
  port_.setflow({dfOutX, dfInX});
  EXPECT_EQ(port_.flowflag, 768);

  // Bits 15 and 16 have no member in the set. Reading the flags as a set leaves them out, so
  // writing that same set back loses them.
  port_.flowflag = 1 | 1 << 15 | 1 << 16;
  EXPECT_EQ(port_.flow(), rsflowset{dfBinary});
  port_.setflow(port_.flow());
  EXPECT_EQ(port_.flowflag, 1) << "writing the set clears bits 15 to 31";

  // Set afresh because setflow has just cleared the high bits. 1 + 0x8000 + 0x10000 is the 0x18001
  // expected in the device state.
  port_.flowflag = 1 | 1 << 15 | 1 << 16;
  ASSERT_TRUE(port_.open());
  EXPECT_EQ(comm_.StatesWritten().at(0).Flags, 0x18001u) << "open writes the whole flag word";
}

TEST_F(Component, OpenConfiguresThePortInOrder) {
  ASSERT_TRUE(port_.open());
  EXPECT_EQ(comm_.Calls(), kOpenCalls);

  // Starts from the device's state and changes just what open should write. XonLim, XoffLim,
  // ErrorChar, EofChar and EvtChar are 0 in the component, which means "keep", so 2048, 512, 3, 26
  // and 4 stay.
  DCB expected = DeviceState();
  expected.BaudRate = 9600;
  expected.StopBits = ONESTOPBIT;
  expected.Parity = NOPARITY;
  expected.ByteSize = 8;
  // The flag word is replaced, not merged: nothing of the device's 0x3011 is left but the bit that
  // 1 sets itself.
  expected.Flags = 1;
  expected.XonChar = 17;
  expected.XoffChar = 19;
  EXPECT_EQ(comm_.StatesWritten(), std::vector<DCB>{expected}) << "unset fields keep the device's values";
  // In order: readinterval, 0, rxtimeout, 0, txtimeout. Unlike the limits and characters, a zero
  // here is written and does not keep the device's value, or the 7, 8 and 10 would still be there.
  EXPECT_EQ(comm_.TimeoutsWritten(), (std::vector<COMMTIMEOUTS>{{0, 0, 30000, 0, 30000}}));
  EXPECT_EQ(port_.lasterror(), "");
}

TEST_F(Component, OpenWritesTheSettingsAsGiven) {
  port_.portname = "/dev/ttyUSB1";
  port_.bps = 115200;
  port_.charbit = 0x105;  // only the low byte counts
  port_.stopbit = "1.5";
  port_.paritymode = "\x82\x64\x82\x75\x82\x64\x82\x6D";  // ＥＶＥＮ
  port_.XonLim = 65537;                                    // only the low 16 bits count
  port_.XoffLim = 0;                                       // 0: the device's value stays
  port_.XonChar = 0;
  port_.ErrorChar = '?';
  port_.EvtChar = '\n';
  port_.rxbuffsize = 4096;
  port_.txbuffsize = 512;
  port_.readinterval = 5;
  port_.rxtimeout = 100;
  port_.txtimeout = 200;
  ASSERT_TRUE(port_.open());
  EXPECT_EQ(comm_.Calls().at(0), "CreateFile(/dev/ttyUSB1)");
  EXPECT_EQ(comm_.Calls().at(1), "SetupComm(4096,512)");
  const DCB dcb = comm_.StatesWritten().at(0);
  EXPECT_EQ(dcb.BaudRate, 115200u);
  EXPECT_EQ(dcb.ByteSize, 5);
  EXPECT_EQ(dcb.StopBits, ONE5STOPBITS);
  EXPECT_EQ(dcb.Parity, EVENPARITY);
  // 65537 is 0x10001, and its low 16 bits are 1. In the same way 0x105 gives the 5 data bits
  // above.
  EXPECT_EQ(dcb.XonLim, 1);
  EXPECT_EQ(dcb.XoffLim, 512);
  // XonChar was set to 0, so the device's 1 stays, while XoffChar below still has the component's
  // default of 19. EofChar was never set and keeps the device's 26.
  EXPECT_EQ(dcb.XonChar, 1);
  EXPECT_EQ(dcb.XoffChar, 19);
  EXPECT_EQ(dcb.ErrorChar, '?');
  EXPECT_EQ(dcb.EofChar, 26);
  EXPECT_EQ(dcb.EvtChar, '\n');
  EXPECT_EQ(comm_.TimeoutsWritten().at(0), (COMMTIMEOUTS{5, 0, 100, 0, 200}));
}

TEST_F(Component, UnknownStopBitAndParityNamesLeaveTheDevicesValues) {
  const struct {
    std::string stopbit, paritymode;
  } cases[] = {{"1.0", "Odd"}, {"1 ", " ODD"}, {"", "NONE"}, {"one", "none"}, {"1,5", ""}};
  // A new layer for each case, so that the first state written is the one from this case's open.
  for (const auto& c : cases) {
    RecordingComm comm;
    comm.SetDevice(DeviceState(), {});
    Trs232c port(nullptr, &comm);
    port.stopbit = c.stopbit;
    port.paritymode = c.paritymode;
    ASSERT_TRUE(port.open());
    EXPECT_EQ(comm.StatesWritten().at(0).StopBits, TWOSTOPBITS) << c.stopbit;
    EXPECT_EQ(comm.StatesWritten().at(0).Parity, MARKPARITY) << c.paritymode;
  }
}

TEST_F(Component, TheEventMaskFollowsTheAssignedHandlers) {
  const struct {
    TNotifyEvent Trs232c::*handler;
    const char* mask;
  } cases[] = {
      {&Trs232c::OnBREAK, "SetCommMask(0x40)"}, {&Trs232c::OnCTS, "SetCommMask(0x8)"},
      {&Trs232c::OnDSR, "SetCommMask(0x10)"},   {&Trs232c::OnERR, "SetCommMask(0x80)"},
      {&Trs232c::OnRING, "SetCommMask(0x100)"}, {&Trs232c::OnRLSD, "SetCommMask(0x20)"},
      {&Trs232c::OnRXCHAR, "SetCommMask(0x1)"}, {&Trs232c::OnPACKET, "SetCommMask(0x1)"},
      {&Trs232c::OnRXFLAG, "SetCommMask(0x2)"}, {&Trs232c::OnTXEMPTY, "SetCommMask(0x4)"},
  };
  // Each handler alone first, which ties it to its own bit. OnRXCHAR and OnPACKET share 0x1, since
  // both depend on received bytes.
  for (const auto& c : cases) {
    RecordingComm comm;
    Trs232c port(nullptr, &comm);
    port.*c.handler = [](TObject*) {};
    ASSERT_TRUE(port.open());
    EXPECT_EQ(comm.Calls().at(6), c.mask);
    EXPECT_TRUE(port.close());
  }
  RecordingComm comm;
  Trs232c port(nullptr, &comm);
  // All ten handlers together give nine different bits, 0x1 to 0x100, which add up to 0x1ff.
  for (const auto& c : cases) port.*c.handler = [](TObject*) {};
  ASSERT_TRUE(port.open());
  EXPECT_EQ(comm.Calls().at(6), "SetCommMask(0x1ff)");
}

TEST_F(Component, AFailedStepAbortsTransfersAndGivesTheDeviceBack) {
  // The steps of open that can refuse a setting, each failing on a layer of its own. Whichever it
  // is, the device has been opened by then and has to be given back.
  for (const char* step : {"SetupComm", "SetCommState", "SetCommTimeouts"}) {
    RecordingComm comm;
    comm.FailOn(step, std::string("/dev/ttyS0 refused ") + step);
    Trs232c port(nullptr, &comm);
    port.OnOpen = Note("Open");
    EXPECT_FALSE(port.open()) << step;
    const Calls calls = comm.Calls();
    // Keeps `calls.end() - 2` inside the list if open made fewer calls than expected.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(Calls(calls.end() - 2, calls.end()), (Calls{"PurgeComm(0x3)", "CloseHandle"})) << step;
    EXPECT_EQ(port.lasterror(), std::string("/dev/ttyS0 refused ") + step);
    EXPECT_FALSE(port.close()) << "still closed";
    // The close above and this send come after `calls` was copied, so the equal count below proves
    // that neither reached the layer.
    EXPECT_FALSE(port.send({1}, 1, port.txtimeout));
    EXPECT_EQ(comm.Calls().size(), calls.size()) << "nothing touches the device after the failure";
  }
  EXPECT_TRUE(log_.empty()) << "no OnOpen";
}

// The wait for a busy device and the gap after the device's last exchange
// go to the open, each within a minute.
TEST_F(Component, LockwaitAndGapAreTheOpensWaitsWithinAMinute) {
  const struct {
    std::int32_t lockwait, gap;
    const char* call;
  } cases[] = {
      {0, 0, "CreateFile(COM1)"},
      {-1, -1, "CreateFile(COM1)"},
      {INT32_MIN, INT32_MIN, "CreateFile(COM1)"},
      {1, 0, "CreateFile(COM1, wait 1)"},
      {60000, 0, "CreateFile(COM1, wait 60000)"},
      {60001, 0, "CreateFile(COM1, wait 60000)"},
      {INT32_MAX, 0, "CreateFile(COM1, wait 60000)"},
      {0, 500, "CreateFile(COM1, gap 500)"},
      {5000, 60001, "CreateFile(COM1, wait 5000, gap 60000)"},
      {0, INT32_MAX, "CreateFile(COM1, gap 60000)"},
  };
  for (const auto& c : cases) {
    port_.lockwait = c.lockwait;
    port_.gap = c.gap;
    // comm_ collects the calls of all cases, so this marks where the next open begins. The close
    // at the end of the loop is needed as well, since opening an open port fails without a call.
    const std::size_t first = comm_.Calls().size();
    ASSERT_TRUE(port_.open());
    EXPECT_EQ(CallsFrom(first).at(0), c.call) << c.lockwait << ", " << c.gap;
    port_.close();
  }
}

TEST_F(Component, ADeviceThatCannotBeOpenedLeavesNothingToUndo) {
  comm_.FailOn("CreateFile", "cannot open /dev/ttyS0: No such file or directory");
  port_.OnOpen = Note("Open");
  EXPECT_FALSE(port_.open());
  // The failed CreateFile is recorded, and nothing may follow it: with no device opened there is
  // nothing to purge or close.
  EXPECT_EQ(comm_.Calls(), Calls{"CreateFile(COM1)"});
  EXPECT_EQ(port_.lasterror(), "cannot open /dev/ttyS0: No such file or directory");
  EXPECT_FALSE(port_.close());
  EXPECT_TRUE(log_.empty());
}

TEST_F(Component, OpenAndCloseFireTheirHandlersOnceWithTheComponentAsSender) {
  port_.OnOpen = Note("Open");
  port_.OnClose = Note("Close");
  port_.OnCreate = Note("Create");  // assigned too late to fire
  // Closing a port that was never opened fails and must not fire OnClose, or "Close" would stand
  // first in the log.
  EXPECT_FALSE(port_.close());
  ASSERT_TRUE(port_.open());
  // Taken after the successful open, to show that the second open is turned down before it touches
  // the device.
  const std::size_t opened = comm_.Calls().size();
  EXPECT_FALSE(port_.open()) << "already open";
  EXPECT_EQ(port_.lasterror(), "/dev/ttyS0 is open already");
  EXPECT_EQ(comm_.Calls().size(), opened);
  EXPECT_TRUE(port_.close());
  EXPECT_FALSE(port_.close());
  EXPECT_EQ(log_, (std::vector<std::string>{"Open", "Close"}));
  EXPECT_EQ(senders_, (std::vector<TObject*>{&port_, &port_}));
}

TEST_F(Component, CloseLetsItsHandlerDriveTheLinesBeforeTheDeviceCloses) {
  // The gateway's handlers: DTR then RTS up after open, down before close.
  std::vector<bool> results;
  port_.OnOpen = [&](TObject*) {
    results.push_back(port_.setdtr(true));
    results.push_back(port_.setrts(true));
  };
  port_.OnClose = [&](TObject*) {
    results.push_back(port_.setdtr(false));
    results.push_back(port_.setrts(false));
  };
  ASSERT_TRUE(port_.open());
  EXPECT_TRUE(port_.close());
  // Skips the calls of open itself. OnOpen runs after the last of them, and OnClose runs between
  // PurgeComm and CloseHandle, while the port still counts as open, so its setdtr and setrts still
  // reach the device.
  EXPECT_EQ(CallsFrom(kOpenCalls.size()),
            (Calls{"EscapeCommFunction(5)", "EscapeCommFunction(3)", "PurgeComm(0x3)", "EscapeCommFunction(6)",
                   "EscapeCommFunction(4)", "CloseHandle"}));
  EXPECT_EQ(results, std::vector<bool>(4, true));
}

TEST_F(Component, CloseReportsWhetherTheDeviceClosedAndIsClosedEitherWay) {
  ASSERT_TRUE(port_.open());
  comm_.FailOn("CloseHandle");
  EXPECT_FALSE(port_.close());
  // Fails because the port counts as closed although CloseHandle was refused. The second close
  // fails for the same reason: there is no open port left to close.
  EXPECT_FALSE(port_.setrts(true));
  EXPECT_FALSE(port_.close());
}

TEST_F(Component, SetrtsAndSetdtrPassTheirCodesOnlyWhileOpen) {
  EXPECT_FALSE(port_.setrts(true));
  EXPECT_FALSE(port_.setdtr(false));
  EXPECT_TRUE(comm_.Calls().empty());
  ASSERT_TRUE(port_.open());
  const struct {
    bool (Trs232c::*operation)(bool);
    bool on;
    const char* call;
  } cases[] = {{&Trs232c::setrts, true, "EscapeCommFunction(3)"},
               {&Trs232c::setrts, false, "EscapeCommFunction(4)"},
               {&Trs232c::setdtr, true, "EscapeCommFunction(5)"},
               {&Trs232c::setdtr, false, "EscapeCommFunction(6)"}};
  for (const auto& c : cases) {
    // The parentheses around the member access are required, because a call binds tighter than
    // `.*`.
    EXPECT_TRUE((port_.*c.operation)(c.on));
    EXPECT_EQ(comm_.Calls().back(), c.call);
  }
  // The port is still open here, so the false below comes from the layer's refusal and not from
  // the check for an open port.
  comm_.FailOn("EscapeCommFunction");
  EXPECT_FALSE(port_.setrts(true)) << "a refused line function";
}

TEST_F(Component, DestroyingAnOpenComponentClosesIt) {
  // The owner deletes the port it was given, so the test deletes only the owner and does not use
  // `port` afterwards. The fixture's log and layer outlive both and hold the evidence. CloseHandle
  // must be the last call, so the watcher may not touch the device after it.
  auto* owner = new TComponent(nullptr);
  auto* port = new Trs232c(owner, &comm_);
  port->OnClose = Note("Close");
  port->OnRXCHAR = [](TObject*) {};  // a watcher runs too
  ASSERT_TRUE(port->open());
  delete owner;
  EXPECT_EQ(log_, std::vector<std::string>{"Close"});
  EXPECT_EQ(comm_.Calls().back(), "CloseHandle");
}

}  // namespace
