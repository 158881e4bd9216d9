// One contract for both serial layers: the real one on a pseudo-terminal and
// the recording double that unit tests put in its place. What callers (the
// port component and its watcher) rely on is written once here and run over
// both, so the double cannot drift from the real layer. What a
// pseudo-terminal cannot show (modem lines and their events, draining, data
// bits and parity) stays in each layer's own tests.
#include <sys/ioctl.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/serial/comm.h"
#include "tests/support/comm_recording.h"
#include "tests/support/pty.h"

namespace {

using namespace platform;
using Bytes = std::vector<unsigned char>;

// One implementation with a line it can open: what the contract needs to
// know about it beyond the interface.
class Line {
 public:
  virtual ~Line() = default;
  virtual CommApi& Comm() = 0;
  // A port name that opens.
  virtual std::string PortName() const = 0;
  // Whether EscapeCommFunction has modem lines to drive.
  virtual bool HasModemLines() const = 0;
  // Every byte the line has carried, once `count` have come (or a bound
  // passed).
  virtual std::string Written(std::size_t count) = 0;
  // From now until Unstall, output makes no progress.
  virtual void Stall() = 0;
  virtual void Unstall() = 0;
  // Called before the mask EV_RXCHAR is set for a wait; WaitUnderWay then
  // blocks until the wait, started on another thread, is blocked.
  virtual void PrepareWait() = 0;
  virtual bool WaitUnderWay() = 0;
};

// The real layer on a fresh pseudo-terminal: output stops and exclusive
// use outlive the descriptors that set them, so no pair is shared.
class PseudoTerminalLine final : public Line {
 public:
  CommApi& Comm() override { return RealComm(); }
  std::string PortName() const override { return pty_.SlavePath(); }
  bool HasModemLines() const override { return false; }  // ENOTTY on a pseudo-terminal
  std::string Written(std::size_t count) override { return pty_.Read(count); }
  void Stall() override { ::tcflow(Look(), TCOOFF); }
  void Unstall() override { ::tcflow(Look(), TCOON); }
  // A wait takes received bytes into the layer's own queue, so a byte that
  // is no news to the wait leaves the driver's queue once the wait runs.
  void PrepareWait() override {
    pty_.Send("w");
    EXPECT_TRUE(testsupport::Eventually([this] { return DriverWaiting() == 1; }));
  }
  bool WaitUnderWay() override {
    return testsupport::Eventually([this] { return DriverWaiting() == 0; });
  }

 private:
  // A slave descriptor of the test's own; root may open a port held
  // exclusively.
  int Look() {
    if (look_ < 0) look_ = pty_.OpenSlave();
    return look_;
  }
  int DriverWaiting() {
    int waiting = -1;
    ::ioctl(Look(), FIONREAD, &waiting);
    return waiting;
  }

  testsupport::PseudoTerminal pty_;
  int look_ = -1;
};

class RecordingLine final : public Line {
 public:
  CommApi& Comm() override { return comm_; }
  std::string PortName() const override { return "COM7"; }
  bool HasModemLines() const override { return true; }
  std::string Written(std::size_t) override {
    std::string all;
    for (const Bytes& write : comm_.Writes()) all.append(write.begin(), write.end());
    return all;
  }
  void Stall() override {
    comm_.ScriptWrite({testsupport::WriteStart::kPending, 0, testsupport::WriteWait::kTimeout, true,
                       testsupport::RecordingComm::kAll});
  }
  void Unstall() override {}
  void PrepareWait() override {}
  bool WaitUnderWay() override { return comm_.WaitUntilWaiting(std::chrono::seconds(10)); }

 private:
  testsupport::RecordingComm comm_;
};

struct Implementation {
  const char* name;
  std::function<std::unique_ptr<Line>()> make;
};
void PrintTo(const Implementation& implementation, std::ostream* out) { *out << implementation.name; }

class SerialContract : public ::testing::TestWithParam<Implementation> {
 protected:
  void SetUp() override {
    if (std::string_view(GetParam().name) == "PseudoTerminal") SKIP_WHERE_PSEUDO_TERMINALS_ARE_REFUSED();
    line_ = GetParam().make();
  }
  void TearDown() override {
    for (const CommHandle port : opened_) Comm().CloseHandle(port);  // most are closed already
  }
  CommApi& Comm() { return line_->Comm(); }
  std::string Device() const { return CommDevicePath(line_->PortName()); }
  CommHandle Open() {
    const CommHandle port = Comm().CreateFile(line_->PortName());
    EXPECT_NE(port, INVALID_HANDLE_VALUE) << Comm().LastError();
    if (port != INVALID_HANDLE_VALUE) opened_.push_back(port);
    return port;
  }
  // Open, and set as the port component sets it: a raw 8N1 line.
  CommHandle OpenConfigured() {
    const CommHandle port = Open();
    EXPECT_TRUE(Comm().SetCommState(port, Record(9600))) << Comm().LastError();
    return port;
  }
  // A record every line can take, changed from there by the caller.
  static DCB Record(std::uint32_t rate) {
    DCB dcb;
    dcb.BaudRate = rate;
    dcb.Flags = dcbflag::fBinary | DTR_CONTROL_ENABLE << dcbflag::fDtrControlShift |
                RTS_CONTROL_ENABLE << dcbflag::fRtsControlShift;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.XonChar = 17;
    dcb.XoffChar = 19;
    return dcb;
  }
  // Waits for line events on another thread; the future gives what the
  // wait returned and the events.
  std::future<std::pair<bool, std::uint32_t>> WaitAsync(CommHandle port) {
    return std::async(std::launch::async, [this, port] {
      std::uint32_t occurred = 0;
      const bool ok = Comm().WaitCommEvent(port, occurred);
      return std::make_pair(ok, occurred);
    });
  }

  std::unique_ptr<Line> line_;
  std::vector<CommHandle> opened_;
};

TEST_P(SerialContract, APortOpensOnceUntilItIsClosed) {
  const CommHandle port = Open();
  EXPECT_EQ(Comm().CreateFile(line_->PortName()), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Comm().LastError(), Device() + " is held by another process");
  EXPECT_EQ(Comm().LastFault(), CommFault::kHeld);
  DCB dcb;
  EXPECT_TRUE(Comm().GetCommState(port, dcb)) << "the refused open left the holder alone";
  EXPECT_TRUE(Comm().CloseHandle(port));
  EXPECT_NE(Open(), INVALID_HANDLE_VALUE);
}

TEST_P(SerialContract, EveryOperationFailsOnAHandleThatIsNotOpen) {
  using Operation = std::function<bool(CommApi&, CommHandle)>;
  const struct {
    const char* name;
    Operation operation;
  } cases[] = {
      {"SetupComm", [](CommApi& c, CommHandle p) { return c.SetupComm(p, 1024, 1024); }},
      {"GetCommState", [](CommApi& c, CommHandle p) { DCB d; return c.GetCommState(p, d); }},
      {"SetCommState", [](CommApi& c, CommHandle p) { return c.SetCommState(p, Record(9600)); }},
      {"GetCommTimeouts", [](CommApi& c, CommHandle p) { COMMTIMEOUTS t; return c.GetCommTimeouts(p, t); }},
      {"SetCommTimeouts", [](CommApi& c, CommHandle p) { return c.SetCommTimeouts(p, {}); }},
      {"SetCommMask", [](CommApi& c, CommHandle p) { return c.SetCommMask(p, EV_RXCHAR); }},
      {"PurgeComm", [](CommApi& c, CommHandle p) { return c.PurgeComm(p, PURGE_TXABORT | PURGE_RXABORT); }},
      {"WaitCommEvent", [](CommApi& c, CommHandle p) { std::uint32_t e; return c.WaitCommEvent(p, e); }},
      {"ClearCommError",
       [](CommApi& c, CommHandle p) { std::uint32_t e; COMSTAT s; return c.ClearCommError(p, e, s); }},
      {"WriteFile",
       [](CommApi& c, CommHandle p) {
         const unsigned char x = 'x';
         std::uint32_t written = 0;
         return c.WriteFile(p, &x, 1, 0, written) != WriteEnd::kFailed;
       }},
      {"EscapeCommFunction", [](CommApi& c, CommHandle p) { return c.EscapeCommFunction(p, SETDTR); }},
      {"CloseHandle", [](CommApi& c, CommHandle p) { return c.CloseHandle(p); }},
  };
  const CommHandle closed = OpenConfigured();
  ASSERT_TRUE(Comm().CloseHandle(closed));
  for (const CommHandle port : {closed, INVALID_HANDLE_VALUE}) {
    for (const auto& c : cases) {
      EXPECT_FALSE(c.operation(Comm(), port)) << c.name << " on " << port;
      EXPECT_EQ(Comm().LastError(), "no port is open as handle " + std::to_string(port)) << c.name;
    }
  }
  EXPECT_EQ(line_->Written(1), "") << "nothing reached the line";

  // The reason belongs to the thread whose call failed: the watcher's
  // failures do not replace the component's.
  std::thread([&] { Comm().CloseHandle(closed); }).join();
  EXPECT_EQ(Comm().LastError(), "no port is open as handle " + std::to_string(INVALID_HANDLE_VALUE));
}

TEST_P(SerialContract, StateAndTimeoutsReadBackAsSet) {
  const CommHandle port = Open();
  DCB flow = Record(115200);
  flow.StopBits = TWOSTOPBITS;
  flow.Flags |= dcbflag::fOutX | dcbflag::fInX;
  flow.XonLim = 2048;
  flow.XoffLim = 512;
  flow.EvtChar = '\n';
  DCB handshake = Record(250000);  // a rate without a B constant
  handshake.Flags = dcbflag::fBinary | dcbflag::fOutxCtsFlow | RTS_CONTROL_HANDSHAKE << dcbflag::fRtsControlShift;
  handshake.ErrorChar = '?';
  handshake.EofChar = 26;
  DCB slow = Record(50);
  slow.Flags = dcbflag::fBinary;  // DTR and RTS lowered
  for (const DCB& dcb : {Record(9600), flow, handshake, slow}) {
    ASSERT_TRUE(Comm().SetCommState(port, dcb)) << dcb.BaudRate << ": " << Comm().LastError();
    DCB back;
    ASSERT_TRUE(Comm().GetCommState(port, back));
    EXPECT_EQ(back, dcb) << dcb.BaudRate;
  }
  for (const COMMTIMEOUTS& timeouts : {COMMTIMEOUTS{0, 0, 30000, 0, 30000}, COMMTIMEOUTS{5, 0, 100, 0, 200},
                                       COMMTIMEOUTS{1, 2, 3, 4, 0xFFFFFFFF}, COMMTIMEOUTS{}}) {
    ASSERT_TRUE(Comm().SetCommTimeouts(port, timeouts));
    COMMTIMEOUTS back{9, 9, 9, 9, 9};
    ASSERT_TRUE(Comm().GetCommTimeouts(port, back));
    EXPECT_EQ(back, timeouts) << timeouts.WriteTotalTimeoutConstant;
  }
}

TEST_P(SerialContract, RefusesRecordsNoLineCanTakeAndKeepsTheLastOne) {
  const CommHandle port = OpenConfigured();
  const auto with = [](std::function<void(DCB&)> change) {
    DCB dcb = Record(9600);
    change(dcb);
    return dcb;
  };
  const struct {
    DCB dcb;
    std::string reason;
  } cases[] = {
      {Record(0), "bit rate 0 is not possible"},
      {with([](DCB& d) { d.ByteSize = 9; }), "9 data bits are not possible"},
      {with([](DCB& d) { d.ByteSize = 4; }), "4 data bits are not possible"},
      {with([](DCB& d) { d.Parity = 5; }), "parity 5 is not known"},
      {with([](DCB& d) { d.StopBits = 3; }), "stop bits 3 are not known"},
      {with([](DCB& d) { d.StopBits = ONE5STOPBITS; }), "1.5 stop bits need 5 data bits"},
      {with([](DCB& d) { d.Flags |= 3u << dcbflag::fDtrControlShift; }), "DTR control 3 is not known"},
      {with([](DCB& d) {
         d.Flags |= dcbflag::fInX;
         d.XoffChar = d.XonChar;
       }),
       "the start and stop characters are both 17"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(Comm().SetCommState(port, c.dcb)) << c.reason;
    EXPECT_EQ(Comm().LastError(), Device() + " refused the settings: " + c.reason);
    DCB back;
    ASSERT_TRUE(Comm().GetCommState(port, back));
    EXPECT_EQ(back, Record(9600)) << c.reason;
  }
}

TEST_P(SerialContract, AnOpenPortTakesQueueSizesPurgesAndStartsClear) {
  const CommHandle port = OpenConfigured();
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{0, 0}, {1024, 1024}, {4096, 512}, {1u << 24, 1}};
  for (const auto& [in, out] : sizes) {
    EXPECT_TRUE(Comm().SetupComm(port, in, out)) << in << "," << out << ": " << Comm().LastError();
  }
  for (const std::uint32_t flags : {0u, PURGE_TXABORT | PURGE_RXABORT, PURGE_TXCLEAR | PURGE_RXCLEAR,
                                    PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR}) {
    EXPECT_TRUE(Comm().PurgeComm(port, flags)) << flags << ": " << Comm().LastError();
  }
  std::uint32_t errors = 1;
  COMSTAT status{1, 1};
  ASSERT_TRUE(Comm().ClearCommError(port, errors, status));
  EXPECT_EQ(errors, 0u);
  EXPECT_EQ(status.cbInQue, 0u);
  EXPECT_EQ(status.cbOutQue, 0u);
}

TEST_P(SerialContract, WritesArriveWholeAndInOrder) {
  const CommHandle port = OpenConfigured();
  Bytes every_value(256);
  for (int i = 0; i < 256; ++i) every_value[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
  Bytes long_one(3000);
  for (std::size_t i = 0; i < long_one.size(); ++i) long_one[i] = static_cast<unsigned char>('a' + i % 26);
  const Bytes writes[] = {{'a', 'b', 'c'}, {}, every_value, {'\r', '\n', 0x11, 0x13, 0x03}, long_one};
  std::string expected;
  for (const Bytes& bytes : writes) {
    std::uint32_t written = 7;
    const auto count = static_cast<std::uint32_t>(bytes.size());
    ASSERT_EQ(Comm().WriteFile(port, bytes.data(), count, 10000, written), WriteEnd::kDone) << Comm().LastError();
    EXPECT_EQ(written, count);
    expected.append(bytes.begin(), bytes.end());
  }
  EXPECT_EQ(line_->Written(expected.size()), expected);
}

TEST_P(SerialContract, AStalledWriteStaysOutstandingUntilAborted) {
  const CommHandle port = OpenConfigured();
  line_->Stall();
  const Bytes bytes(100, 'z');
  std::uint32_t written = 7;
  ASSERT_EQ(Comm().WriteFile(port, bytes.data(), 100, 0, written), WriteEnd::kTimedOut);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(Comm().LastError(), "write to " + Device() + " timed out after 0 ms");
  EXPECT_EQ(Comm().WriteFile(port, bytes.data(), 100, 0, written), WriteEnd::kFailed);
  EXPECT_EQ(Comm().LastError(), "a write to " + Device() + " is still outstanding");

  ASSERT_TRUE(Comm().PurgeComm(port, PURGE_TXABORT | PURGE_RXABORT));
  line_->Unstall();
  const unsigned char next = 'n';
  EXPECT_EQ(Comm().WriteFile(port, &next, 1, 10000, written), WriteEnd::kDone) << "the aborted write is over";
  EXPECT_EQ(written, 1u);
}

TEST_P(SerialContract, EscapeFunctionsDriveModemLinesWhereTheLineHasThem) {
  const CommHandle port = OpenConfigured();
  const struct {
    std::uint32_t function;
    const char* action;
  } known[] = {{SETRTS, "raise RTS"}, {CLRRTS, "drop RTS"}, {SETDTR, "raise DTR"}, {CLRDTR, "drop DTR"}};
  std::set<std::string> reasons;
  for (const auto& c : known) {
    EXPECT_EQ(Comm().EscapeCommFunction(port, c.function), line_->HasModemLines()) << c.action;
    if (!line_->HasModemLines()) {
      const std::string why = Comm().LastError();
      EXPECT_EQ(why.rfind(std::string("cannot ") + c.action + " on " + Device() + ": ", 0), 0u) << why;
      reasons.insert(why.substr(why.rfind(": ") + 2));
    }
  }
  // The driver's answer stays the answer, also once it is no longer asked.
  if (!line_->HasModemLines()) {
    EXPECT_EQ(reasons.size(), 1u);
  }
  for (const std::uint32_t unknown : {0u, 1u, 7u, 99u}) {
    EXPECT_FALSE(Comm().EscapeCommFunction(port, unknown)) << unknown;
    EXPECT_EQ(Comm().LastError(), "line function " + std::to_string(unknown) + " is not known");
  }
}

TEST_P(SerialContract, AWaitNeedsAMaskAndEndsEmptyWhenTheMaskChangesOrThePortCloses) {
  const CommHandle unmasked = OpenConfigured();
  std::uint32_t occurred = 1;
  EXPECT_FALSE(Comm().WaitCommEvent(unmasked, occurred)) << "nothing to wait for";
  EXPECT_EQ(occurred, 0u);
  EXPECT_EQ(Comm().LastError(), "no line events are asked for on " + Device());
  ASSERT_TRUE(Comm().CloseHandle(unmasked));

  // The component ends its watcher's wait by clearing the mask; a close
  // ends it the same way.
  const struct {
    const char* name;
    std::function<bool(CommApi&, CommHandle)> end;
  } endings[] = {
      {"the mask is cleared", [](CommApi& c, CommHandle p) { return c.SetCommMask(p, 0); }},
      {"the port closes", [](CommApi& c, CommHandle p) { return c.CloseHandle(p); }},
  };
  for (const auto& ending : endings) {
    const CommHandle port = OpenConfigured();
    line_->PrepareWait();
    ASSERT_TRUE(Comm().SetCommMask(port, EV_RXCHAR));
    auto wait = WaitAsync(port);
    EXPECT_TRUE(line_->WaitUnderWay()) << ending.name;
    EXPECT_TRUE(ending.end(Comm(), port)) << ending.name;
    EXPECT_EQ(wait.get(), std::make_pair(true, 0u)) << ending.name;
    Comm().CloseHandle(port);
  }
}

INSTANTIATE_TEST_SUITE_P(
    BothLayers, SerialContract,
    ::testing::Values(Implementation{"PseudoTerminal", [] { return std::make_unique<PseudoTerminalLine>(); }},
                      Implementation{"Recording", [] { return std::make_unique<RecordingLine>(); }}),
    [](const ::testing::TestParamInfo<Implementation>& info) { return std::string(info.param.name); });

}  // namespace
