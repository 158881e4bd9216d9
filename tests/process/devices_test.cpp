// The built program with several devices, each on a pseudo-terminal of its
// own: every request's bytes reach its device's line and no other, each
// line gets its own settings, a sequence holds its line through its pauses
// and ends at a step that fails, and the list opens no line at all.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "tests/process/program.h"
#include "tests/process/witness.h"
#include "tests/support/pty.h"
#include "tests/support/sanitizers.h"

namespace {

using namespace std::chrono_literals;
using testsupport::OpenWatch;
using testsupport::Program;
using testsupport::PseudoTerminal;

const std::map<std::string, std::string> kJson = {{"HTTP_ACCEPT", "application/json"}};

// A POST asking for JSON, run in the background.
testsupport::Started StartJson(const Program& program, const std::string& body) {
  testsupport::ProcessSpec post = program.PostSpec(body);
  post.env["HTTP_ACCEPT"] = "application/json";
  return testsupport::StartProcess(std::move(post));
}

std::string StatusLine(const std::string& out) { return out.substr(0, out.find("\r\n")); }
std::string Body(const std::string& out) {
  const std::size_t end = out.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : out.substr(end + 4);
}

// Two lines whose settings differ in every way a pseudo-terminal keeps (it
// forces 8 data bits and no parity, so 7E2 cannot be set on one): rate,
// stop bits and flow control.
struct LineSettings {
  speed_t speed;
  bool two_stop_bits, rtscts, xonxoff;
};

void ExpectSettings(const termios& tio, const LineSettings& want, const std::string& what) {
  EXPECT_EQ(cfgetospeed(&tio), want.speed) << what;
  EXPECT_EQ(cfgetispeed(&tio), want.speed) << what;
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8)) << what;
  EXPECT_EQ(tio.c_cflag & PARENB, 0u) << what;
  EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, want.two_stop_bits) << what;
  EXPECT_EQ((tio.c_cflag & CRTSCTS) != 0, want.rtscts) << what;
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), want.xonxoff ? IXON | IXOFF : 0u) << what;
}

// A thousand requests back to back, taking turns between the two devices,
// half with the form's own bytes and half as named commands: each one's
// bytes on its own line, whole, nothing on the other, and its line set as
// its section says right after it.
TEST(Devices, RequestsTakingTurnsReachOnlyTheirOwnLineWithItsOwnSettings) {
  PseudoTerminal left, right;
  Program program;
  program.dir.Write("corvane.txt", "[Device left]\nportname=" + left.SlavePath() +
                                       "\nbps=9600\nflowflag=xonxoff\n"
                                       "[Device right]\nportname=" +
                                       right.SlavePath() +
                                       "\nbps=19200\nstopbit=2\nflowflag=rtscts\n"
                                       "[Command left-ping]\ndevice=left\ntext=PING L\\r\n"
                                       "[Command right-ping]\ndevice=right\nhex=50 49 4E 47 20 52 0D\n");
  const LineSettings left_settings{B9600, false, false, true}, right_settings{B19200, true, true, false};
  constexpr int kRequests = 1000;
  for (int n = 0; n < kRequests; ++n) {
    const bool to_left = n % 2 == 0, named = n % 4 >= 2;
    PseudoTerminal& line = to_left ? left : right;
    PseudoTerminal& other = to_left ? right : left;
    const std::string text = (to_left ? "L" : "R") + std::to_string(n);
    std::string body, expected;
    if (named) {
      body = to_left ? "command=left-ping" : "command=right-ping";
      expected = to_left ? "PING L\r" : "PING R\r";
    } else if (to_left) {
      body = "device=left&zentakcommtext=" + text;
      expected = text;
    } else {
      body = "device=RIGHT&hf_on=1&hex_head=02&zentakcommtext=" + text + "&hex_foot=03";
      expected = "\x02" + text + "\x03";
    }
    SCOPED_TRACE("request " + std::to_string(n) + ": " + body);
    const auto result = program.Post(body, kJson);
    ASSERT_EQ(StatusLine(result.out), "Status: 200 OK") << result.err;
    ASSERT_EQ(line.ReadUntilClosed(), expected);
    ASSERT_EQ(other.ReadUntilClosed(), "");
    ExpectSettings(line.Settings(), to_left ? left_settings : right_settings, to_left ? "left" : "right");
    if (HasFailure()) return;
  }
}

// The device of the sequences below: commands a and b each answered by a
// line ending in CR, read by their own rules; the sequence pauses 300 ms
// between them, or goes on to a third step.
std::string SequenceSettings(const std::string& portname) {
  return "[Device panel]\nportname=" + portname +
         "\nlockwait=30000\n"
         "[Command a]\ndevice=panel\ntext=A\\r\nwait=20000\nuntil=0d\n"
         "[Command b]\ndevice=panel\ntext=B\\r\nwait=20000\nuntil=0d\n"
         "[Command a-then-b]\nsteps=a; pause 300; b\n"
         "[Command a-b-a]\nsteps=a; pause 300; b; a\n";
}

// The sequence starts its second step no sooner than the pause after the
// first step's answer, and keeps the line through the pause: a request
// that comes in the pause waits, and its bytes follow the last step's.
TEST(Devices, ASequencePausesBetweenStepsAndKeepsTheLineThroughThePause) {
  PseudoTerminal line;
  line.OpenSlave();  // the far end waits for the command instead of seeing the end of the data
  Program program;
  program.dir.Write("corvane.txt", SequenceSettings(line.SlavePath()));
  testsupport::Started sequence = StartJson(program, "command=a-then-b");
  const pid_t pid = sequence.pid;

  ASSERT_EQ(line.Read(2), "A\r");
  const auto answered = std::chrono::steady_clock::now();  // no later than the answer's end
  line.Send("a\r");
  // Once its port is open, the program sleeps only in a sequence's pause.
  ASSERT_TRUE(testsupport::Eventually([&] { return testsupport::InSleep(pid); })) << "the sequence never paused";
  testsupport::Started other = StartJson(program, "device=panel&zentakcommtext=X");
  const pid_t other_pid = other.pid;

  ASSERT_EQ(line.Read(2), "B\r");
  EXPECT_GE(std::chrono::steady_clock::now() - answered, 300ms) << "the second step came before the pause was over";
  // The other request waits its turn before the sequence lets go of the
  // line, however slowly it started.
  EXPECT_TRUE(testsupport::Eventually([&] { return testsupport::InFlock(other_pid); }));
  line.Send("b\r");

  EXPECT_EQ(line.Read(1), "X") << "the other request's bytes came between the steps or not at all";
  const auto whole = sequence.result.get();
  const auto waited = other.result.get();
  EXPECT_EQ(StatusLine(whole.out), "Status: 200 OK") << whole.err;
  const std::string body = Body(whole.out);
  EXPECT_NE(body.find("\"steps\":[{\"command\":\"a\",\"ok\":true,\"reason\":\"\",\"sent\":\"41 0D\",\"answer\":\"61 0D\""),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("{\"command\":\"b\",\"ok\":true,\"reason\":\"\",\"sent\":\"42 0D\",\"answer\":\"62 0D\""),
            std::string::npos)
      << body;
  EXPECT_EQ(StatusLine(waited.out), "Status: 200 OK") << waited.err;
  line.CloseSlaves();
  EXPECT_EQ(line.ReadUntilClosed(), "");
}

// The device goes away in the pause: the step after it fails, the one after
// that is never tried, and the answer says which step failed.
TEST(Devices, ASequenceEndsAtTheStepThatFails) {
  auto line = std::make_unique<PseudoTerminal>();
  line->OpenSlave();
  Program program;
  program.dir.Write("corvane.txt", SequenceSettings(line->SlavePath()));
  testsupport::Started sequence = StartJson(program, "command=a-b-a");
  const pid_t pid = sequence.pid;
  ASSERT_EQ(line->Read(2), "A\r");
  line->Send("a\r");
  ASSERT_TRUE(testsupport::Eventually([&] { return testsupport::InSleep(pid); })) << "the sequence never paused";
  // The program still holds the line, so its number goes to no other test's
  // terminal before the program is done.
  line.reset();

  const auto result = sequence.result.get();
  EXPECT_EQ(StatusLine(result.out), "Status: 502 Bad Gateway") << result.err;
  const std::string body = Body(result.out);
  EXPECT_EQ(body.rfind("{\"ok\":false,\"status\":\"COM Port Error\",\"reason\":\"step 2 (b): ", 0), 0u) << body;
  EXPECT_NE(body.find("\"command\":\"a-b-a\",\"steps\":[{\"command\":\"a\",\"ok\":true,"), std::string::npos) << body;
  EXPECT_NE(body.find("{\"command\":\"b\",\"ok\":false,"), std::string::npos) << body;
  std::size_t steps = 0;
  for (std::size_t at = body.find("\"steps\":"); (at = body.find("{\"command\":", at)) != std::string::npos; ++at) ++steps;
  EXPECT_EQ(steps, 2u) << "a step after the failed one was tried: " << body;
  EXPECT_EQ(result.err.rfind("corvane: step 2 (b): ", 0), 0u) << result.err;
  EXPECT_EQ(result.exit_code, 0);
}

// The list, with strace watching every open the program makes: neither
// line is opened, and the answer names the devices without their paths.
TEST(Devices, TheListOpensNoLineAndShowsNoPath) {
  std::string why_not;
  const std::string strace = testsupport::UsableStrace(why_not);
  if (strace.empty()) GTEST_SKIP() << why_not;
  PseudoTerminal left, right;
  Program program;
  program.dir.Write("corvane.txt", "[Device left]\nlabel=Left door\nportname=" + left.SlavePath() +
                                       "\n[Device right]\nportname=" + right.SlavePath() +
                                       "\nbps=19200\n[Command open]\ndevice=left\ntext=OPEN\\r\n");
  testsupport::TempDir trace;
  testsupport::ProcessSpec post = program.PostSpec("list=1");
  post.program = strace;
  post.args = {"-f", "-e", "trace=/^(open|creat)", "-o", trace / "log", program.exe()};
  // LeakSanitizer stops the process under ptrace, which strace already holds.
  if (kUnderAddressSanitizer) post.env["ASAN_OPTIONS"] = "detect_leaks=0";
  const auto result = testsupport::RunProcess(post);

  EXPECT_EQ(StatusLine(result.out), "Status: 200 OK") << result.err;
  EXPECT_EQ(Body(result.out),
            "{\"ok\":true,\"devices\":["
            "{\"name\":\"left\",\"label\":\"Left door\",\"line\":\"9600 8N1\",\"present\":true},"
            "{\"name\":\"right\",\"label\":\"right\",\"line\":\"19200 8N1\",\"present\":true}],"
            "\"commands\":[{\"name\":\"open\",\"label\":\"open\",\"device\":\"left\"}],\"free_text\":true}");
  const std::string log = trace.Read("log");
  // The trace does see the program's opens: its settings file is one.
  EXPECT_NE(log.find('"' + program.settings_path() + '"'), std::string::npos) << log;
  for (const PseudoTerminal* line : {&left, &right}) {
    EXPECT_EQ(log.find('"' + line->SlavePath() + '"'), std::string::npos) << log;
    EXPECT_EQ(result.out.find(line->SlavePath()), std::string::npos) << result.out;
  }
  EXPECT_EQ(result.out.find("/dev/"), std::string::npos) << result.out;
}

}  // namespace
