// The built program with a pseudo-terminal as its serial line: the bytes that
// reach the far end, a port held by another process, a line that goes away,
// and many processes sharing one settings file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string_view>
#include <thread>

#include "platform/profile/inifile.h"
#include "tests/process/program.h"
#include "tests/process/witness.h"
#include "tests/support/pty.h"

namespace {

using testsupport::OpenWatch;
using testsupport::PseudoTerminal;
using testsupport::PageResponse;
using testsupport::Program;

using testsupport::kFailure;
using testsupport::kSuccess;
using testsupport::kTemplate;
const std::string kFramed = "hf_on=1&hex_head=02&zentakcommtext=ABC&hex_foot=03";

TEST(Line, FramedFormPutsExactlyItsBytesOnTheLine) {
  PseudoTerminal line;
  Program program;
  program.WriteSettings(line.SlavePath());
  program.WriteTemplate(kTemplate);
  const auto result = program.Post(kFramed);
  EXPECT_EQ(result.out, PageResponse(kSuccess));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(line.ReadUntilClosed(), std::string("\x02" "ABC" "\x03"));
}

TEST(Line, EveryRequestFindsTheLineFreeAgain) {
  PseudoTerminal line;
  Program program;
  program.WriteSettings(line.SlavePath());
  program.WriteTemplate(kTemplate);
  for (const char* text : {"one", "two", "three"}) {
    EXPECT_EQ(program.Post(std::string("zentakcommtext=") + text).out, PageResponse(kSuccess));
    EXPECT_EQ(line.ReadUntilClosed(), text);
  }
}

// A device that needs a pause between characters gets it on the line: ten
// bytes with chardelay=10 span at least the nine pauses between them. The
// first byte counts from the last look that found the line empty and the
// last from the read that brought it, so a slow reader can only lengthen
// the span it measures; the looks come at least every millisecond, so a
// command sent at the line's pace measures short.
TEST(Line, ACharDelaySpacesTheBytesOfACommandOnTheLine) {
  using Clock = std::chrono::steady_clock;
  PseudoTerminal line;
  Program program;
  program.WriteSettings(line.SlavePath(), "chardelay=10\n");
  program.WriteTemplate(kTemplate);
  line.OpenSlave();  // the far end waits for the program instead of seeing the end of the data
  const std::string command = "0123456789";
  auto request = std::async(std::launch::async, [&] { return program.Post("zentakcommtext=" + command); });
  std::string arrived;
  Clock::time_point before_first{}, after_last{};
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(20);
  while (arrived.size() < command.size() && Clock::now() < give_up) {
    const Clock::time_point looked = Clock::now();
    char chunk[64];
    const ssize_t n = read(line.Master(), chunk, sizeof chunk);
    if (n > 0) {
      arrived.append(chunk, static_cast<std::size_t>(n));
      after_last = Clock::now();
      continue;
    }
    if (arrived.empty()) before_first = looked;
    pollfd far_end{line.Master(), POLLIN, 0};
    poll(&far_end, 1, 1);
  }
  const auto result = request.get();
  EXPECT_EQ(result.out, PageResponse(kSuccess));
  EXPECT_EQ(result.err, "");
  ASSERT_EQ(arrived, command);
  EXPECT_GE(after_last - before_first, std::chrono::milliseconds(90));
}

TEST(Line, NothingToSendNeverOpensTheLine) {
  PseudoTerminal line;
  Program program;
  program.WriteSettings(line.SlavePath());
  program.WriteTemplate(kTemplate);
  OpenWatch watch(line.SlavePath());
  const std::pair<std::string, std::string> cases[] = {
      {"POST", "zentakcommtext="},
      {"POST", "hf_on=1&hex_head=&zentakcommtext=&hex_foot="},
      {"GET", ""},  // a crawler or a link preview at the program's address
  };
  for (const auto& [method, fields] : cases) {
    const auto result = method == "GET" ? program.Run({{"REQUEST_METHOD", "GET"}}) : program.Post(fields);
    EXPECT_EQ(result.out, PageResponse(kFailure)) << fields;
    EXPECT_EQ(result.err, "corvane: nothing to send\n") << fields;
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(watch.Opens(), 0) << method << " " << fields;
  }
  // The watch does see the program's opens.
  EXPECT_EQ(program.Post("zentakcommtext=A").out, PageResponse(kSuccess));
  EXPECT_GE(watch.Opens(), 1);
  EXPECT_EQ(line.ReadUntilClosed(), "A");
}

TEST(Line, PortHeldByAnotherProcessGivesComPortError) {
  PseudoTerminal line;
  Program program;
  program.WriteSettings(line.SlavePath());
  program.WriteTemplate(kTemplate);
  const int holder = line.OpenSlave();
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  const auto result = program.Post(kFramed);
  EXPECT_EQ(result.out, PageResponse(kFailure));
  EXPECT_NE(result.err.find(line.SlavePath()), std::string::npos) << result.err;
  EXPECT_EQ(result.err.rfind("corvane: ", 0), 0u) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
  EXPECT_EQ(result.exit_code, 0);
}

// A program that asked for JSON learns from the status alone whether to
// try again: a port another process holds, by its lock or by its exclusive
// flag, is 503 with Retry-After once the wait for it is over; a device
// that is not there is 502; a send is 200 and its bytes are on the line.
TEST(Line, AProgramLearnsFromTheStatusWhetherToTryAgain) {
  const struct {
    const char* what;
    int (*hold)(PseudoTerminal&);
    bool missing;
    std::string status;
  } cases[] = {
      {"free", [](PseudoTerminal&) { return -1; }, false, "200 OK"},
      {"locked",
       [](PseudoTerminal& l) {
         const int fd = l.OpenSlave();
         return flock(fd, LOCK_EX | LOCK_NB) == 0 ? fd : -2;
       },
       false, "503 Service Unavailable"},
      {"flagged",
       [](PseudoTerminal& l) {
         const int fd = l.OpenSlave();
         return ioctl(fd, TIOCEXCL) == 0 ? fd : -2;
       },
       false, "503 Service Unavailable"},
      {"missing", [](PseudoTerminal&) { return -1; }, true, "502 Bad Gateway"},
  };
  for (const auto& c : cases) {
    PseudoTerminal line;
    Program program;
    program.WriteSettings(c.missing ? testsupport::kNoDevice : line.SlavePath(), "lockwait=50\n");
    const int holder = c.hold(line);
    ASSERT_NE(holder, -2) << c.what;
    const auto result = program.Post("zentakcommtext=A", {{"HTTP_ACCEPT", "application/json"}});
    EXPECT_EQ(result.out.substr(0, result.out.find("\r\n")), "Status: " + c.status) << c.what;
    const bool held = c.status[0] == '5' && !c.missing;
    EXPECT_EQ(result.out.find("Retry-After: 1\r\n") != std::string::npos, held) << c.what;
    EXPECT_NE(result.out.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos) << c.what;
    const std::string body = result.out.substr(result.out.find("\r\n\r\n") + 4);
    const std::string device = c.missing ? testsupport::kNoDevice : line.SlavePath();
    if (c.status[0] == '2') {
      EXPECT_EQ(body, "{\"ok\":true,\"status\":\"Send Com Success\",\"reason\":\"\",\"port\":\"" + device +
                          " 9600 8N1\",\"sent\":\"41\",\"answer\":\"\",\"answer_text\":\"\"}");
      EXPECT_EQ(line.ReadUntilClosed(), "A");
    } else {
      // The reason is the log's line, word for word.
      const std::string reason = result.err.substr(9, result.err.size() - 10);
      EXPECT_EQ(body, "{\"ok\":false,\"status\":\"COM Port Error\",\"reason\":\"" + reason + "\",\"port\":\"" +
                          device + " 9600 8N1\",\"sent\":\"\",\"answer\":\"\",\"answer_text\":\"\"}")
          << c.what;
      EXPECT_NE(reason.find(device), std::string::npos) << c.what;
    }
    if (holder >= 0) close(holder);
  }
}

TEST(Line, PortsThatCannotBeOpenedSayWhy) {
  Program program;
  program.WriteTemplate(kTemplate);
  const std::string regular = program.dir.Write("not-a-port", "x");
  const std::pair<std::string, std::string> cases[] = {
      {testsupport::kNoDevice, "No such file or directory"},
      {regular, regular},
  };
  for (const auto& [portname, reason] : cases) {
    program.WriteSettings(portname);
    const auto result = program.Post("zentakcommtext=A");
    EXPECT_EQ(result.out, PageResponse(kFailure)) << portname;
    EXPECT_NE(result.err.find(reason), std::string::npos) << result.err;
    EXPECT_EQ(program.dir.Read("not-a-port"), "x");
  }
}

TEST(Line, DeviceThatDisappearsBetweenRequests) {
  Program program;
  program.WriteTemplate(kTemplate);
  // The device by a name of its own that goes with it, as a device manager
  // removes an unplugged adapter's node: the kernel gives a freed
  // pseudo-terminal's number to the next one made, perhaps another test's
  // line, so its own path could name a live line again.
  const std::string path = program.dir / "line";
  {
    PseudoTerminal line;
    std::filesystem::create_symlink(line.SlavePath(), path);
    program.WriteSettings(path);
    EXPECT_EQ(program.Post("zentakcommtext=A").out, PageResponse(kSuccess));
    std::filesystem::remove(path);
  }
  const auto result = program.Post("zentakcommtext=B");
  EXPECT_EQ(result.out, PageResponse(kFailure));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(program.dir.Read("corvane.txt").find("portname=" + path), std::string::npos);
}

TEST(Line, FarEndClosedInTheMiddleOfAWrite) {
  auto line = std::make_unique<PseudoTerminal>();
  Program program;
  program.WriteSettings(line->SlavePath());
  program.WriteTemplate(kTemplate);
  // More than a pseudo-terminal buffers, so the write is still going on when
  // the first bytes show at the far end.
  const std::string text(256 * 1024, 'w');
  // A slave descriptor of the test's own, so that the master does not report
  // a hang-up before the program has opened the line: the poll below must
  // wait for the program's first bytes. Ended too early, the program would
  // open the vanished line's path, which the kernel may have given to
  // another test's new line by then.
  line->OpenSlave();
  auto request = std::async(std::launch::async, [&] { return program.Post("zentakcommtext=" + text); });
  pollfd far_end{line->Master(), POLLIN, 0};
  ASSERT_EQ(poll(&far_end, 1, 20000), 1);
  ASSERT_EQ(far_end.revents & POLLHUP, 0);
  line.reset();
  const auto result = request.get();
  EXPECT_EQ(result.out, PageResponse(kFailure));
  EXPECT_EQ(result.exit_code, 0);
}

// A JSON answer's text value for `key`, as the program writes it (the
// values looked at here hold no escapes).
std::string JsonText(const std::string& body, const std::string& key) {
  const std::string start = "\"" + key + "\":\"";
  const std::size_t from = body.find(start);
  if (from == std::string::npos) return "<no " + key + ">";
  const std::size_t begin = from + start.size();
  return body.substr(begin, body.find('"', begin) - begin);
}

std::string HexPairs(std::string_view bytes) {
  std::string hex;
  for (const unsigned char c : bytes) {
    if (!hex.empty()) hex += ' ';
    hex += "0123456789ABCDEF"[c >> 4];
    hex += "0123456789ABCDEF"[c & 15];
  }
  return hex;
}

// A device that takes the start of a long command and then stops reading
// (the write runs out of its 30 seconds) or goes away: the answer says how
// much went out and shows those bytes, and nothing of the rest reaches the
// line later, ahead of the next command.
TEST(Line, AHalfSentCommandShowsWhatWentOutAndNothingOfTheRestFollows) {
  std::string command(100000, ' ');
  for (std::size_t i = 0; i < command.size(); ++i) command[i] = static_cast<char>('a' + i % 26);
  for (const bool vanishes : {true, false}) {
    const char* what = vanishes ? "the device goes away" : "the device stops reading";
    auto line = std::make_unique<PseudoTerminal>();
    Program program;
    program.WriteSettings(line->SlavePath());
    line->OpenSlave();  // no hang-up at the master before the program has the line
    auto request = std::async(std::launch::async, [&] {
      return program.Post("format=json&zentakcommtext=" + command);
    });
    std::string arrived = line->Read(20000, std::chrono::seconds(20));
    ASSERT_EQ(arrived.size(), 20000u) << what;
    if (vanishes) line.reset();
    const auto result = request.get();
    const std::string body = result.out.substr(result.out.find("\r\n\r\n") + 4);
    EXPECT_EQ(result.out.substr(0, result.out.find("\r\n")), "Status: 502 Bad Gateway") << what;
    const std::string reason = JsonText(body, "reason");
    const std::size_t of = reason.find(" of 100000 bytes went out");
    ASSERT_NE(of, std::string::npos) << what << ": " << reason;
    const std::size_t count = std::stoul(reason.substr(reason.rfind(' ', of - 1) + 1));
    EXPECT_GE(count, 20000u) << what;
    EXPECT_LT(count, command.size()) << what;
    EXPECT_EQ(JsonText(body, "sent"), HexPairs(std::string_view(command).substr(0, count))) << what;
    if (vanishes) continue;
    line->CloseSlaves();
    // What the far end has waiting is what it had before the answer: the
    // start of the command, no more than was counted; then the next command.
    arrived += line->ReadUntilClosed();
    EXPECT_LE(arrived.size(), count) << what;
    EXPECT_EQ(arrived, command.substr(0, arrived.size())) << what;
    EXPECT_EQ(program.Post("format=json&zentakcommtext=B").out.substr(0, 15), "Status: 200 OK\r") << what;
    EXPECT_EQ(line->ReadUntilClosed(), "B") << what;
  }
}

TEST(Line, SimultaneousRequestsShareOneSettingsFile) {
  PseudoTerminal line;
  Program program;
  program.WriteTemplate(kTemplate);
  program.dir.Write("corvane.txt", "[RS232C]\nportname=" + line.SlavePath() + "\n");  // the rest comes back at the end
  constexpr int kRequests = 16;
  std::vector<std::future<testsupport::ProcessResult>> requests;
  for (int i = 0; i < kRequests; ++i) {
    requests.push_back(std::async(std::launch::async, [&] { return program.Post("zentakcommtext=<payload>"); }));
  }
  int sent = 0;
  for (auto& r : requests) {
    const auto result = r.get();
    EXPECT_EQ(result.exit_code, 0);
    if (result.out == PageResponse(kSuccess)) ++sent;
    else EXPECT_EQ(result.out, PageResponse(kFailure));
  }
  // Whole payloads only, one per successful request.
  std::string received = line.ReadUntilClosed(std::chrono::seconds(5));
  std::string expected;
  for (int i = 0; i < sent; ++i) expected += "<payload>";
  EXPECT_EQ(received, expected);
  platform::RealFileSystem files;
  TIniFile settings(program.settings_path(), files);
  for (const char* key : {"bps", "charbit", "flowflag", "paritymode", "portname", "stopbit", "readinterval"}) {
    EXPECT_NE(settings.ReadString("RS232C", key, "<absent>"), "<absent>") << key;
  }
  EXPECT_EQ(settings.ReadString("Display", "HTML_DIR", ""), program.template_path());
}

}  // namespace
