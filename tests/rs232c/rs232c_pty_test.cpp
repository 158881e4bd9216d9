// The port component on the real serial layer, with a pseudo-terminal as
// the line.
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "comthd/comthd.h"
#include "platform/runtime/thread.h"
#include "rs232c/rs232c.h"
#include "tests/rs232c/line_probe.h"
#include "tests/support/pty.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

class OnAPseudoTerminal : public ::testing::Test {
 protected:
  OnAPseudoTerminal() { port_.portname = pty_.SlavePath(); }

  // Runs `body` in a child process; its exit status.
  static int InChild(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(body());
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  testsupport::PseudoTerminal pty_;
  Trs232c port_{nullptr};
};

// The rate is read back as the kernel reports it (termios2), which it works
// out from the B-constant by its own table: a rate mapped to the wrong
// constant shows here. Every rate termios(3) names, and some it does not.
TEST_F(OnAPseudoTerminal, OpenAppliesBitRateAndStopBits) {
  SKIP_WHERE_PSEUDO_TERMINALS_ARE_REFUSED();
  const struct {
    std::int32_t bps;
    const char* stopbit;
  } cases[] = {{50, "2"},      {75, "1"},      {110, "1"},     {134, "1"},     {150, "1"},     {200, "1"},
               {300, "1"},     {600, "1"},     {1200, "1"},    {1800, "1"},    {2400, "1"},    {4800, "1"},
               {9600, "1"},    {19200, "1"},   {38400, "1"},   {57600, "1"},   {115200, "2"},  {230400, "1"},
               {460800, "1"},  {500000, "1"},  {576000, "1"},  {921600, "1"},  {1000000, "1"}, {1152000, "1"},
               {1500000, "1"}, {2000000, "1"}, {2500000, "1"}, {3000000, "1"}, {3500000, "1"}, {4000000, "2"},
               {12345, "1"},   {250000, "2"},  {31250, "1"}};
  for (const auto& c : cases) {
    testsupport::PseudoTerminal pty;
    Trs232c port(nullptr);
    port.portname = pty.SlavePath();
    port.bps = c.bps;
    port.stopbit = c.stopbit;
    ASSERT_TRUE(port.open()) << port.lasterror();
    EXPECT_EQ(testsupport::ProbeOutputRate(pty.Master()), static_cast<std::uint32_t>(c.bps));
    const termios tio = pty.Settings();
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, std::string(c.stopbit) == "2") << c.bps;
    EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB), tcflag_t(CS8));
    EXPECT_TRUE(port.close());
  }
}

TEST_F(OnAPseudoTerminal, DataBitsAndParityThePseudoTerminalCannotDoMakeOpenFail) {
  SKIP_WHERE_PSEUDO_TERMINALS_ARE_REFUSED();
  const std::string refused = pty_.SlavePath() + " refused the settings: ";
  port_.charbit = 7;
  EXPECT_FALSE(port_.open());
  EXPECT_EQ(port_.lasterror().rfind(refused, 0), 0u) << port_.lasterror();
  port_.charbit = 8;
  for (const char* parity : {"EVEN", "\x83\x7D\x81\x5B\x83\x4E" /* マーク */, "\x82\x93\x82\x90\x82\x81\x82\x83\x82\x85" /* ｓｐａｃｅ */}) {
    port_.paritymode = parity;
    EXPECT_FALSE(port_.open()) << parity;
    EXPECT_EQ(port_.lasterror().rfind(refused, 0), 0u) << port_.lasterror();
  }
  // Every failed open gave the device back: lock, exclusive flag and all.
  port_.paritymode = "none";  // not a name: the device's parity stays
  EXPECT_TRUE(port_.open()) << port_.lasterror();
  EXPECT_TRUE(port_.close());
}

TEST_F(OnAPseudoTerminal, BytesArriveUnchangedAndNoneAreLostAtClose) {
  SKIP_WHERE_PSEUDO_TERMINALS_ARE_REFUSED();
  // Some kilobytes: enough that flushing the output after the write (as a
  // careless close would) loses some of them on their way to the master.
  std::vector<unsigned char> bytes;
  for (int round = 0; round < 16; ++round) {
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<unsigned char>(b));
  }
  for (unsigned char b : std::string("\n\r\n\x03\x11\x13\0", 7)) bytes.push_back(b);
  const std::string expected(bytes.begin(), bytes.end());
  bytes.push_back(0xEE);  // beyond `count`: stays home

  ASSERT_TRUE(port_.open()) << port_.lasterror();
  EXPECT_TRUE(port_.send(bytes, static_cast<std::uint32_t>(expected.size()), port_.txtimeout)) << port_.lasterror();
  EXPECT_TRUE(port_.close());
  EXPECT_EQ(pty_.ReadUntilClosed(), expected);
}

TEST_F(OnAPseudoTerminal, TheAnswerToACommandComesBack) {
  SKIP_WHERE_PSEUDO_TERMINALS_ARE_REFUSED();
  ASSERT_TRUE(port_.open()) << port_.lasterror();
  ASSERT_TRUE(port_.send({'P', 'W', 'R', '?', '\r'}, 5, port_.txtimeout)) << port_.lasterror();
  EXPECT_EQ(pty_.Read(5), "PWR?\r");
  pty_.Send("PWR=01\r");
  std::vector<unsigned char> answer;
  EXPECT_TRUE(port_.receive(answer, 4096, 10000, {'\r'})) << port_.lasterror();
  EXPECT_EQ(std::string(answer.begin(), answer.end()), "PWR=01\r");
  EXPECT_TRUE(port_.close());
}

TEST_F(OnAPseudoTerminal, ASecondOpenFromAnotherProcessFails) {
  SKIP_WHERE_PSEUDO_TERMINALS_ARE_REFUSED();
  ASSERT_TRUE(port_.open()) << port_.lasterror();
  const std::string path = pty_.SlavePath();
  const auto open_in_child = [&] {
    Trs232c other(nullptr);
    other.portname = path;
    if (other.open()) return 1;
    return other.lasterror() == path + " is held by another process" ? 0 : 2;
  };
  EXPECT_EQ(InChild(open_in_child), 0);
  EXPECT_TRUE(port_.close());
  EXPECT_EQ(InChild(open_in_child), 1) << "free again once closed";
}

TEST_F(OnAPseudoTerminal, ANonexistentDeviceFails) {
  bool opened = false;
  port_.OnOpen = [&](TObject*) { opened = true; };
  port_.portname = "/dev/corvane-no-such-port";
  EXPECT_FALSE(port_.open());
  EXPECT_EQ(port_.lasterror(), "cannot open /dev/corvane-no-such-port: No such file or directory");
  EXPECT_FALSE(opened);
  EXPECT_FALSE(port_.close());
}

// The device reads part of a long command and then stops, as one that hangs
// does; or it reads nothing at all.
TEST_F(OnAPseudoTerminal, AStalledSendGivesUpAfterTxtimeoutAndCountsWhatWentOut) {
  SKIP_WHERE_PSEUDO_TERMINALS_ARE_REFUSED();
  for (const std::size_t read_first : {std::size_t{0}, std::size_t{20000}}) {
    testsupport::PseudoTerminal pty;
    Trs232c port{nullptr};
    port.portname = pty.SlavePath();
    port.txtimeout = 300;
    ASSERT_TRUE(port.open()) << port.lasterror();
    std::vector<unsigned char> bytes(100000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>('a' + i % 26);
    auto reader = std::async(std::launch::async, [&] { return pty.Read(read_first); });
    const auto start = steady_clock::now();
    EXPECT_FALSE(port.send(bytes, static_cast<std::uint32_t>(bytes.size()), port.txtimeout));
    const auto waited = steady_clock::now() - start;
    EXPECT_GE(waited, milliseconds(300));
    EXPECT_LT(waited, std::chrono::seconds(5)) << "a send must not wait much past txtimeout";
    const std::string went_out = std::to_string(port.lastwritten()) + " of 100000 bytes went out";
    EXPECT_EQ(port.lasterror(), "write to " + pty.SlavePath() + " timed out after 300 ms: " + went_out);

    const auto closing = steady_clock::now();
    EXPECT_TRUE(port.close());
    EXPECT_LT(steady_clock::now() - closing, std::chrono::seconds(2));
    // What the device has, read then or still waiting for it, is the
    // command's start and no more than was counted: the rest was discarded.
    const std::string arrived = reader.get() + pty.ReadUntilClosed();
    EXPECT_GE(arrived.size(), read_first);
    EXPECT_LE(arrived.size(), port.lastwritten()) << "the abandoned rest was sent after all";
    EXPECT_EQ(arrived, std::string(bytes.begin(), bytes.begin() + static_cast<long>(arrived.size())));
  }
}

TEST_F(OnAPseudoTerminal, AReceivedByteFiresOnRXCHARThroughARunningWatcher) {
  SKIP_WHERE_PSEUDO_TERMINALS_ARE_REFUSED();
  std::vector<TObject*> senders;
  port_.OnRXCHAR = [&](TObject* sender) { senders.push_back(sender); };
  ASSERT_TRUE(port_.open()) << port_.lasterror();
  pty_.Send("A");
  for (int i = 0; i < 100 && senders.empty(); ++i) CheckSynchronize(100);
  ASSERT_EQ(senders.size(), 1u);
  EXPECT_NE(dynamic_cast<tcommthread*>(senders[0]), nullptr) << "the watcher is the sender";
  EXPECT_TRUE(port_.close());
  EXPECT_EQ(senders.size(), 1u);
}

}  // namespace
