// The real serial layer on pseudo-terminals: what a pseudo-terminal can show
// (exclusive use, raw mode, refused settings, line events of received bytes,
// stalled output, reads and their end rules). Modem lines cannot be seen on one.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "platform/serial/comm.h"
#include "tests/support/pty.h"

namespace {

using namespace platform;
using testsupport::ExclusiveFlag;
using testsupport::OpenDescriptors;
using testsupport::Eventually;
using std::chrono::milliseconds;

// Drives the layer behind RealComm() on the slave side of a pseudo-terminal, while the test plays
// the device at the other end with pty_.Send and pty_.Read. The open handle is kept in port_,
// which Line, InQueue and the wait helpers use, so Open has to come first. A test that closes the
// port itself sets port_ back to INVALID_HANDLE_VALUE, or TearDown would close it again. Event
// tests set a mask, start the wait on another thread, and then cause an event or change the mask.
// Further slave descriptors serve to inspect the terminal or to act as a rival holder.
class RealLine : public ::testing::Test {
 protected:
  // Every test here opens the pseudo-terminal through the serial layer.
  void SetUp() override { SKIP_WHERE_PSEUDO_TERMINALS_ARE_REFUSED(); }
  // Runs before the members are destroyed, so the port is closed while pty_ still exists.
  void TearDown() override {
    if (port_ != INVALID_HANDLE_VALUE) comm_.CloseHandle(port_);
  }
  // Overwrites port_ without closing what it named, so an earlier handle must be closed before a
  // second call.
  CommHandle Open() {
    port_ = comm_.CreateFile(pty_.SlavePath());
    EXPECT_NE(port_, INVALID_HANDLE_VALUE) << comm_.LastError();
    return port_;
  }
  // Opens the line in raw 8N1, where most tests start; false when it cannot.
  bool OpenRaw(CommHandle& port) {
    // Has to precede Line, which reads the current record through port_.
    port = Open();
    return comm_.SetCommState(port, Line(8, NOPARITY, ONESTOPBIT));
  }
  // Starts from the port's current record, so the rate and the special characters keep their
  // values. The flags are cut down to fBinary, which turns off flow control; a test that wants it
  // adds the flags afterwards.
  DCB Line(std::uint8_t size, std::uint8_t parity, std::uint8_t stop) {
    DCB dcb;
    comm_.GetCommState(port_, dcb);
    dcb.Flags = dcbflag::fBinary;
    dcb.ByteSize = size;
    dcb.Parity = parity;
    dcb.StopBits = stop;
    return dcb;
  }
  // Waits for line events on another thread; the future gives what the
  // wait returned and the events.
  std::future<std::pair<bool, std::uint32_t>> WaitAsync() {
    // The async policy forces a real thread: a deferred wait would run only inside get(), and
    // wait_for would never report it ready. The future's destructor blocks until the wait returns,
    // so each test has to end its wait.
    return std::async(std::launch::async, [this] {
      std::uint32_t occurred = 0;
      const bool ok = comm_.WaitCommEvent(port_, occurred);
      return std::make_pair(ok, occurred);
    });
  }
  // What the wait reported, once it has ended; a failed wait when it has not
  // within 10 s.
  std::pair<bool, std::uint32_t> Reported(std::future<std::pair<bool, std::uint32_t>>& wait) {
    // get() blocks without limit, so it is called only once the wait is known to have ended.
    const bool ended = wait.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the wait did not end";
    return ended ? wait.get() : std::make_pair(false, 0u);
  }
  // Ends a wait in progress the way close does, by setting the mask, and
  // keeps setting it until the wait has seen a change: the wait may not
  // have begun when the mask is first set.
  std::pair<bool, std::uint32_t> EndByMaskChange(std::future<std::pair<bool, std::uint32_t>>& wait,
                                                 std::uint32_t mask) {
    // At most 1000 rounds of 10 ms, about 10 s. Each round waits before it sets the mask, so a
    // wait that ends by itself with an event returns that event, and the caller's comparison with
    // 0 fails.
    for (int i = 0; i < 1000 && wait.wait_for(milliseconds(10)) != std::future_status::ready; ++i) {
      comm_.SetCommMask(port_, mask);
    }
    EXPECT_EQ(wait.wait_for(milliseconds(0)), std::future_status::ready) << "the wait did not end";
    return wait.get();
  }
  // Asking for the count leaves the bytes where they are, so it can be polled until enough have
  // come.
  std::uint32_t InQueue() {
    std::uint32_t errors = 0;
    COMSTAT status;
    comm_.ClearCommError(port_, errors, status);
    return status.cbInQue;
  }

  testsupport::PseudoTerminal pty_;
  CommApi& comm_ = RealComm();
  CommHandle port_ = INVALID_HANDLE_VALUE;
};

TEST_F(RealLine, OpensOnlyTerminalsAndLeavesNothingOpenWhenItCannot) {
  // An array rather than a pointer to a literal, because mkstemp writes the final name over the
  // X's.
  char file[] = "/tmp/corvane-not-a-port-XXXXXX";
  const int file_fd = ::mkstemp(file);
  ::close(file_fd);
  // The cases fail at different depths: a missing path and a directory fail in the open itself,
  // while a regular file and /dev/null open and are refused afterwards, when there is a descriptor
  // to give back.
  const struct {
    std::string name, error;
  } cases[] = {
      {"/dev/corvane-no-such-port", "cannot open /dev/corvane-no-such-port: No such file or directory"},
      {"corvane-no-such-port", "cannot open /dev/corvane-no-such-port: No such file or directory"},
      {file, std::string(file) + " is not a terminal"},
      {"null", "/dev/null is not a terminal"},
      {"/tmp", "cannot open /tmp: Is a directory"},
  };
  const int before = OpenDescriptors();
  for (const auto& c : cases) {
    EXPECT_EQ(comm_.CreateFile(c.name), INVALID_HANDLE_VALUE) << c.name;
    EXPECT_EQ(comm_.LastError(), c.error);
    EXPECT_EQ(comm_.LastFault(), CommFault::kOther) << c.name;
  }
  EXPECT_EQ(OpenDescriptors(), before);
  // A flock lock belongs to the open file description. A refused open that had left its own behind
  // would make this attempt from a new one fail.
  const int again = ::open(file, O_RDONLY);
  EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0) << "the refused file is still locked";
  ::close(again);
  ::unlink(file);
}

// The exclusive flag would outlive a holder killed before it cleared it: on
// a pseudo-terminal the lock alone keeps others out.
TEST_F(RealLine, HoldsAPseudoTerminalByItsLockAloneAndGivesItBackOnClose) {
  const CommHandle port = Open();
  const int look = pty_.OpenSlave();
  EXPECT_EQ(ExclusiveFlag(look), 0);
  // Both descriptors are in this process, yet they conflict, because each comes from an open of
  // its own.
  EXPECT_EQ(::flock(look, LOCK_EX | LOCK_NB), -1);

  EXPECT_EQ(comm_.CreateFile(pty_.SlavePath()), INVALID_HANDLE_VALUE);
  EXPECT_EQ(comm_.LastError(), pty_.SlavePath() + " is held by another process");
  EXPECT_EQ(comm_.LastFault(), CommFault::kHeld);
  // The kind goes with the failure it describes, not with the port.
  EXPECT_EQ(comm_.CreateFile("/dev/corvane-no-such-port"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(comm_.LastFault(), CommFault::kOther);

  const int before = OpenDescriptors();
  EXPECT_TRUE(comm_.CloseHandle(port));
  port_ = INVALID_HANDLE_VALUE;
  EXPECT_EQ(OpenDescriptors(), before - 1) << "the line; no wait began, so there was no wake-up descriptor";
  EXPECT_EQ(ExclusiveFlag(look), 0) << "a later user other than root would get EBUSY";
  EXPECT_NE(Open(), INVALID_HANDLE_VALUE);
}

TEST_F(RealLine, RefusesAPortHeldByAProgramThatDoesNotLock) {
  const int holder = pty_.OpenSlave();
  // A privileged process can open the terminal in spite of this flag, so when the tests run as
  // root the refusal cannot rest on an error from the open.
  ASSERT_EQ(::ioctl(holder, TIOCEXCL), 0);
  EXPECT_EQ(comm_.CreateFile(pty_.SlavePath()), INVALID_HANDLE_VALUE);
  EXPECT_EQ(comm_.LastError(), pty_.SlavePath() + " is held by another process");
  EXPECT_EQ(comm_.LastFault(), CommFault::kHeld);
  // The flag belongs to the terminal, not to a descriptor, so a refused open that cleaned up with
  // TIOCNXCL would take it from the holder.
  EXPECT_EQ(ExclusiveFlag(holder), 1) << "the holder's flag was cleared";
  ::ioctl(holder, TIOCNXCL);
}

TEST_F(RealLine, RefusesAPortLockedByAnotherProgramWithoutTouchingIt) {
  const int holder = pty_.OpenSlave();
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  // Settings are shared by all descriptors of a terminal: an open that changed them before it
  // tried the lock would disturb the holder's line.
  const termios before = pty_.Settings();
  EXPECT_EQ(comm_.CreateFile(pty_.SlavePath()), INVALID_HANDLE_VALUE);
  EXPECT_EQ(comm_.LastError(), pty_.SlavePath() + " is held by another process");
  EXPECT_EQ(ExclusiveFlag(holder), 0);
  const termios after = pty_.Settings();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
}

TEST_F(RealLine, AppliesTheRecordAsARawLineAndReportsIt) {
  const CommHandle port = Open();
  DCB dcb = Line(8, NOPARITY, TWOSTOPBITS);
  dcb.BaudRate = 19200;
  dcb.Flags |= dcbflag::fOutX | dcbflag::fInX;
  dcb.XonChar = 17;
  dcb.XoffChar = 19;
  ASSERT_TRUE(comm_.SetCommState(port, dcb)) << comm_.LastError();
  // Read from the terminal and not through the layer, so a record that was merely remembered would
  // not pass.
  const termios tio = pty_.Settings();
  EXPECT_EQ(cfgetospeed(&tio), B19200);
  EXPECT_TRUE(tio.c_cflag & CSTOPB);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), tcflag_t(IXON | IXOFF));
  // ICANON would hold input back until a line end, ECHO would send it back to the device, and ISIG
  // would turn some bytes into signals.
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
  DCB back;
  ASSERT_TRUE(comm_.GetCommState(port, back));
  EXPECT_EQ(back, dcb);
}

TEST_F(RealLine, RefusesSettingsThePseudoTerminalDoesNotKeep) {
  // Depending on the kernel, a pseudo-terminal rejects these with EINVAL or
  // takes them without an error and drops them; reading back catches those.
  const CommHandle port = Open();
  const struct {
    DCB dcb;
    const char* setting;
  } cases[] = {
      {Line(7, NOPARITY, ONESTOPBIT), "7 data bits"},      {Line(5, NOPARITY, ONESTOPBIT), "5 data bits"},
      {Line(8, EVENPARITY, ONESTOPBIT), "even parity"},    {Line(8, ODDPARITY, ONESTOPBIT), "odd parity"},
      {Line(8, MARKPARITY, ONESTOPBIT), "mark parity"},    {Line(8, SPACEPARITY, ONESTOPBIT), "space parity"},
  };
  const std::string refused = pty_.SlavePath() + " refused the settings: ";
  // Copies each case, since the rate is changed below and the table is const.
  for (auto c : cases) {
    c.dcb.BaudRate = 9600;
    EXPECT_FALSE(comm_.SetCommState(port, c.dcb)) << c.setting;
    const std::string error = comm_.LastError();
    // Searching backwards from position 0 can match only at the start, so this checks the prefix.
    // The rest of the text depends on how the kernel refused, so only the setting's name is looked
    // for in it.
    EXPECT_EQ(error.rfind(refused, 0), 0u) << error;
    EXPECT_NE(error.find(c.setting), std::string::npos) << error;
  }
  // What the failed attempts left behind does not stand in the way.
  ASSERT_TRUE(comm_.SetCommState(port, Line(8, NOPARITY, ONESTOPBIT))) << comm_.LastError();
  EXPECT_EQ(pty_.Settings().c_cflag & (CSIZE | PARENB), tcflag_t(CS8));
}

TEST_F(RealLine, AWaitEndsEmptyWhenTheMaskChanges) {
  const CommHandle port = Open();
  ASSERT_TRUE(comm_.SetCommMask(port, EV_CTS | EV_RXCHAR));
  auto wait = WaitAsync();
  // Setting the same mask again counts as a change too, and the wait then succeeds with no events.
  EXPECT_EQ(EndByMaskChange(wait, EV_CTS | EV_RXCHAR), std::make_pair(true, 0u));

  ASSERT_TRUE(comm_.SetCommMask(port, 0));
  std::uint32_t occurred = 1;
  EXPECT_FALSE(comm_.WaitCommEvent(port, occurred)) << "nothing to wait for";
  EXPECT_EQ(occurred, 0u);

  const int before = OpenDescriptors();
  EXPECT_TRUE(comm_.CloseHandle(port));
  port_ = INVALID_HANDLE_VALUE;
  EXPECT_EQ(OpenDescriptors(), before - 2) << "the line and the wake-up descriptor its wait made";
}

TEST_F(RealLine, ReportsReceivedCharactersOnceAndNotThoseAlreadyWaiting) {
  CommHandle port;
  ASSERT_TRUE(OpenRaw(port)) << comm_.LastError();
  pty_.Send("abc");
  // Bytes must have arrived before the mask is set; later ones would count as news and end the
  // quiet wait below.
  ASSERT_TRUE(Eventually([&] { return InQueue() == 3; }));
  ASSERT_TRUE(comm_.SetCommMask(port, EV_RXCHAR));
  auto quiet = WaitAsync();
  EXPECT_EQ(EndByMaskChange(quiet, EV_RXCHAR), std::make_pair(true, 0u));

  auto arrival = WaitAsync();
  pty_.Send("d");
  EXPECT_EQ(Reported(arrival), std::make_pair(true, EV_RXCHAR));
  EXPECT_EQ(InQueue(), 4u) << "the watcher keeps the bytes; nobody took them";

  auto again = WaitAsync();
  EXPECT_EQ(EndByMaskChange(again, EV_RXCHAR), std::make_pair(true, 0u));
  ASSERT_TRUE(comm_.PurgeComm(port, PURGE_RXCLEAR));
  EXPECT_EQ(InQueue(), 0u);
}

TEST_F(RealLine, ReportsTheEventCharacter) {
  const CommHandle port = Open();
  DCB dcb = Line(8, NOPARITY, ONESTOPBIT);
  dcb.EvtChar = '\n';
  ASSERT_TRUE(comm_.SetCommState(port, dcb));
  // With EV_RXCHAR left out of the mask, a and b do not end the wait and are not reported beside
  // the event character.
  ASSERT_TRUE(comm_.SetCommMask(port, EV_RXFLAG));
  auto wait = WaitAsync();
  pty_.Send("ab\n");
  EXPECT_EQ(Reported(wait), std::make_pair(true, EV_RXFLAG));
}

TEST_F(RealLine, ReportsTheOutputQueueRunningEmptyAfterAWrite) {
  CommHandle port;
  ASSERT_TRUE(OpenRaw(port)) << comm_.LastError();
  ASSERT_TRUE(comm_.SetCommMask(port, EV_TXEMPTY));
  auto wait = WaitAsync();
  const unsigned char x = 'x';
  std::uint32_t written = 0;
  // The write may finish before the other thread has begun to wait, so the event has to be kept
  // for it.
  ASSERT_EQ(comm_.WriteFile(port, &x, 1, 10000, written), WriteEnd::kDone);
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(Reported(wait), std::make_pair(true, EV_TXEMPTY));
  EXPECT_EQ(pty_.Read(1), "x");
  auto again = WaitAsync();
  EXPECT_EQ(EndByMaskChange(again, EV_TXEMPTY), std::make_pair(true, 0u)) << "once per write";
}

TEST_F(RealLine, AStalledWriteTimesOutAndCloseDiscardsItAtOnce) {
  CommHandle port;
  ASSERT_TRUE(OpenRaw(port)) << comm_.LastError();
  const int stopper = pty_.OpenSlave();
  // TCOOFF stops output for the whole terminal, so it also stalls writes made through the port's
  // own descriptor.
  ASSERT_EQ(::tcflow(stopper, TCOOFF), 0);

  const std::vector<unsigned char> bytes(100, 'z');
  std::uint32_t written = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(comm_.WriteFile(port, bytes.data(), 100, 200, written), WriteEnd::kTimedOut);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, milliseconds(200));
  // A wide upper bound, so that a busy machine does not fail the test; the lower one shows that
  // the full 200 ms were given.
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_EQ(comm_.LastError(), "write to " + pty_.SlavePath() + " timed out after 200 ms");
  EXPECT_EQ(comm_.WriteFile(port, bytes.data(), 100, 200, written), WriteEnd::kFailed);
  EXPECT_EQ(comm_.LastError(), "a write to " + pty_.SlavePath() + " is still outstanding");

  EXPECT_TRUE(comm_.PurgeComm(port, PURGE_TXABORT | PURGE_RXABORT));
  EXPECT_TRUE(comm_.CloseHandle(port));
  port_ = INVALID_HANDLE_VALUE;
  ::tcflow(stopper, TCOON);
  // Output was started again first, so bytes still queued would now get through. With the last
  // slave descriptor closed, the read at the other end finishes instead of waiting for more.
  pty_.CloseSlaves();
  EXPECT_EQ(pty_.ReadUntilClosed(), "") << "the abandoned bytes went out after all";
}

// Goes by the count, because the buffer has no terminating zero.
std::string Text(const unsigned char* bytes, std::uint32_t count) {
  return std::string(reinterpret_cast<const char*>(bytes), count);
}

TEST_F(RealLine, AReadEndsAtItsEndBytesAndLeavesWhatFollowsForTheNext) {
  CommHandle port;
  ASSERT_TRUE(OpenRaw(port)) << comm_.LastError();
  pty_.Send("PWR=01\rNEXT");
  unsigned char bytes[64];
  std::uint32_t read = 0;
  ASSERT_TRUE(comm_.ReadFile(port, bytes, sizeof bytes, read, {"\r", 0, 10000})) << comm_.LastError();
  // The end byte is part of the result: 7 of the 11 bytes sent, which leaves 4.
  EXPECT_EQ(Text(bytes, read), "PWR=01\r");
  // No end bytes are given here, so the read ends because its 4 bytes are full.
  ASSERT_TRUE(comm_.ReadFile(port, bytes, 4, read, {"", 0, 10000}));
  EXPECT_EQ(Text(bytes, read), "NEXT");
  EXPECT_EQ(InQueue(), 0u);
}

TEST_F(RealLine, AReadThatNothingEndsReturnsEmptyAtItsDeadline) {
  CommHandle port;
  ASSERT_TRUE(OpenRaw(port)) << comm_.LastError();
  unsigned char bytes[16];
  std::uint32_t read = 99;
  const auto start = std::chrono::steady_clock::now();
  // Running out of time is a success with 0 bytes, unlike a write, which reports kTimedOut. The 99
  // set before shows that the count is written in this case too.
  EXPECT_TRUE(comm_.ReadFile(port, bytes, sizeof bytes, read, {"\r", 20, 50}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(read, 0u);
}

TEST_F(RealLine, AReadTakesTheBytesTheEventWaitTookFirst) {
  CommHandle port;
  ASSERT_TRUE(OpenRaw(port)) << comm_.LastError();
  ASSERT_TRUE(comm_.SetCommMask(port, EV_RXCHAR));
  auto arrival = WaitAsync();
  pty_.Send("ab");
  EXPECT_EQ(Reported(arrival), std::make_pair(true, EV_RXCHAR));
  pty_.Send("c\r");
  unsigned char bytes[16];
  std::uint32_t read = 0;
  // The first bytes are already in the layer's queue and the later ones may still be in the
  // driver; the read has to join them in order.
  ASSERT_TRUE(comm_.ReadFile(port, bytes, sizeof bytes, read, {"\r", 0, 10000}));
  EXPECT_EQ(Text(bytes, read), "abc\r");
  auto quiet = WaitAsync();
  EXPECT_EQ(EndByMaskChange(quiet, EV_RXCHAR), std::make_pair(true, 0u)) << "taken bytes are no news";
}

TEST_F(RealLine, AReadOnALineThatWentAwayFails) {
  // A pseudo-terminal of the test's own, since pty_ lives as long as the fixture and this one must
  // go away while the port is open.
  auto line = std::make_unique<testsupport::PseudoTerminal>();
  port_ = comm_.CreateFile(line->SlavePath());
  ASSERT_NE(port_, INVALID_HANDLE_VALUE) << comm_.LastError();
  line.reset();
  unsigned char bytes[16];
  std::uint32_t read = 0;
  // A line that is gone must give an error, not the empty success of a read that ran out of time.
  EXPECT_FALSE(comm_.ReadFile(port_, bytes, sizeof bytes, read, {"\r", 0, 10000}));
  EXPECT_EQ(comm_.LastError().rfind("cannot read /dev/pts/", 0), 0u) << comm_.LastError();
}

}  // namespace
