// The built program reading the device's answer: a pseudo-terminal as the
// line and a responder thread at its far end that plays the device, reading
// the command and answering it, in one write or in several with pauses. A
// request's own answer window (wait=) and the settings' patterns decide
// what comes of a slow answer.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "tests/process/program.h"
#include "tests/process/witness.h"
#include "tests/support/pty.h"

namespace {

using testsupport::OpenWatch;
using testsupport::PageResponse;
using testsupport::Program;
using testsupport::PseudoTerminal;

const std::string kReplyTemplate = "<p><!#SENDMSG></p>\n<pre><!#RECVMSG></pre>\n<p><!#RECVHEX></p>\n";
const std::string kCommand = "PWR?\r";
const std::string kForm = "hf_on=1&zentakcommtext=PWR%3F&hex_foot=0d";
// Longer than any request here takes unless it waits out its whole `wait`.
constexpr auto kWellBeforeTheWait = std::chrono::seconds(15);

std::string Page(const std::string& text, const std::string& hex) {
  return PageResponse("<p>Send Com Success</p>\r\n<pre>" + text + "</pre>\r\n<p>" + hex + "</p>\r\n");
}

// The device: reads the command, then answers with each part after its
// pause. What it read is kept for the test to look at. It holds a slave
// descriptor of its own, so that the far end waits for the command instead
// of reporting the end of the data before the program has opened the line.
class Responder {
 public:
  using Parts = std::vector<std::pair<std::chrono::milliseconds, std::string>>;
  Responder(PseudoTerminal& line, Parts parts)
      : held_(line.OpenSlave()),
        thread_([this, &line, parts = std::move(parts)] {
          command_ = line.Read(kCommand.size());
          if (command_ != kCommand) return;
          for (const auto& [pause, bytes] : parts) {
            std::this_thread::sleep_for(pause);  // the device's own pace
            line.Send(bytes);
          }
        }) {}
  std::string Command() {
    thread_.join();
    return command_;
  }

 private:
  [[maybe_unused]] int held_;  // closed with the line
  std::string command_;
  std::thread thread_;
};

class Answers : public ::testing::Test {
 protected:
  void WriteSettings(const std::string& port, int readinterval, const std::string& reply) {
    program_.dir.Write("corvane.txt", "[RS232C]\nportname=" + port + "\nreadinterval=" + std::to_string(readinterval) +
                                          "\n[Reply]\n" + reply + "[Display]\nHTML_DIR=" + program_.template_path() +
                                          "\n");
  }
  Program program_;
};

TEST_F(Answers, EachEndRuleEndsTheAnswerWhereItSays) {
  using std::chrono::milliseconds;
  const milliseconds now(0);
  const struct {
    const char* name;
    int readinterval;
    std::string reply;
    Responder::Parts parts;
    std::string text, hex;
  } cases[] = {
      {"end bytes", 0, "wait=20000\nuntil=0d\n", {{now, "PWR=01\rPWR=00\r"}}, "PWR=01\r", "50 57 52 3D 30 31 0D"},
      {"quiet spell", 200, "wait=20000\n", {{now, "OK 5"}}, "OK 5", "4F 4B 20 35"},
      {"count", 0, "wait=20000\nmax=6\n", {{now, std::string("<a&b>\0zzz", 9)}}, "&lt;a&amp;b&gt;\\x00",
       "3C 61 26 62 3E 00"},
      {"split over writes with pauses shorter than the quiet spell", 1000, "wait=20000\nuntil=0d 0a\n",
       {{now, "O"}, {milliseconds(30), "K 5"}, {milliseconds(30), "\r"}, {milliseconds(30), "\n"}}, "OK 5\r\n",
       "4F 4B 20 35 0D 0A"},
      {"never comes", 0, "wait=300\nuntil=0d\n", {}, "", ""},
  };
  for (const auto& c : cases) {
    PseudoTerminal line;
    WriteSettings(line.SlavePath(), c.readinterval, c.reply);
    program_.WriteTemplate(kReplyTemplate);
    Responder device(line, c.parts);
    const auto start = std::chrono::steady_clock::now();
    const auto result = program_.Post(kForm);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(device.Command(), kCommand) << c.name;
    EXPECT_EQ(result.out, Page(c.text, c.hex)) << c.name;
    EXPECT_EQ(result.err, "") << c.name;
    EXPECT_EQ(result.exit_code, 0) << c.name;
    EXPECT_LT(took, kWellBeforeTheWait) << c.name;
  }
}

TEST_F(Answers, TheSettingsFileKeepsItsReplySectionAsWritten) {
  PseudoTerminal line;
  WriteSettings(line.SlavePath(), 0, "wait=0x1F4\nuntil=\"0d\"\n");
  program_.WriteTemplate(kReplyTemplate);
  Responder device(line, {{std::chrono::milliseconds(0), "OK\r"}});
  EXPECT_EQ(program_.Post(kForm).out, Page("OK\r", "4F 4B 0D"));
  EXPECT_EQ(device.Command(), kCommand);
  const std::string after = program_.dir.Read("corvane.txt");
  EXPECT_NE(after.find("[Reply]\nwait=0x1F4\nuntil=\"0d\"\n"), std::string::npos) << after;
}

// The framed command asked for as JSON, with the request's own wait.
std::string JsonFormWaiting(const std::string& wait) { return "format=json&" + kForm + "&wait=" + wait; }

// The JSON answer's status line and body, apart.
std::pair<std::string, std::string> StatusAndJson(const std::string& out) {
  const std::size_t body = out.find("\r\n\r\n");
  return {out.substr(0, out.find("\r\n")), body == std::string::npos ? "" : out.substr(body + 4)};
}

// A device that answers 800 ms after the command: a request's wait decides
// whether the answer comes within the window, whatever [Reply] wait says,
// and a missed answer fails where an answer is expected.
TEST_F(Answers, ARequestsWaitDecidesWhetherASlowAnswerComes) {
  const std::string answered = R"("sent":"50 57 52 3F 0D","answer":"50 57 52 3D 30 31 0D","answer_text":"PWR=01\r")";
  const std::string silent = R"("sent":"50 57 52 3F 0D","answer":"","answer_text":"")";
  const struct {
    std::string reply, wait, status, reason, rest;
  } cases[] = {
      // Longer than the file's wait, which alone would miss the answer.
      {"wait=100\nuntil=0d\n", "1000", "Status: 200 OK", "", answered},
      {"wait=100\nuntil=0d\nexpect=^PWR=(\\d+)\n", "1000", "Status: 200 OK", "", answered + R"(,"match":["01"])"},
      // Shorter than the file's wait, which alone would get it.
      {"wait=5000\nuntil=0d\n", "300", "Status: 200 OK", "", silent},
      {"wait=5000\nuntil=0d\nexpect=^PWR=(\\d+)\n", "300", "Status: 502 Bad Gateway",
       "the device did not answer within 300 ms", silent + R"(,"match":[])"},
  };
  for (const auto& c : cases) {
    PseudoTerminal line;
    WriteSettings(line.SlavePath(), 0, c.reply);
    Responder device(line, {{std::chrono::milliseconds(800), "PWR=01\r"}});
    const auto result = program_.Post(JsonFormWaiting(c.wait));
    EXPECT_EQ(device.Command(), kCommand) << c.reply << c.wait;
    const auto [status, json] = StatusAndJson(result.out);
    EXPECT_EQ(status, c.status) << c.reply << c.wait;
    const std::string ok = c.status == "Status: 200 OK" ? R"({"ok":true,"status":"Send Com Success")"
                                                        : R"({"ok":false,"status":"COM Port Error")";
    EXPECT_EQ(json, ok + R"(,"reason":")" + c.reason + R"(","port":")" + line.SlavePath() + R"( 9600 8N1",)" +
                        c.rest + "}")
        << c.reply << c.wait;
    EXPECT_EQ(result.exit_code, 0);
  }
}

// A wait that is no number of milliseconds is refused before the line is
// opened: nothing reaches the device, and the answer says why.
TEST_F(Answers, AWaitThatIsNoNumberSendsNothing) {
  PseudoTerminal line;
  WriteSettings(line.SlavePath(), 0, "wait=100\nuntil=0d\n");
  OpenWatch watch(line.SlavePath());
  for (const std::string wait : {"-5", "abc"}) {
    const auto result = program_.Post(JsonFormWaiting(wait));
    const auto [status, json] = StatusAndJson(result.out);
    EXPECT_EQ(status, "Status: 400 Bad Request") << wait;
    EXPECT_NE(json.find(R"("reason":"wait=\")" + wait + R"(\" is not a number of milliseconds; nothing was sent")"),
              std::string::npos)
        << json;
    EXPECT_EQ(watch.Opens(), 0) << wait;
    EXPECT_EQ(line.ReadUntilClosed(), "") << wait;
  }
  // The same request with a wait that is a number reaches the line.
  EXPECT_EQ(StatusAndJson(program_.Post(JsonFormWaiting("0")).out).first, "Status: 200 OK");
  EXPECT_GE(watch.Opens(), 1);
  EXPECT_EQ(line.ReadUntilClosed(), kCommand);
}

}  // namespace
