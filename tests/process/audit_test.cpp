// The record of every send, written by whole processes: one line per
// request of every outcome, each read back into its fields, whole lines
// from requests that write at once, and a record that cannot be written
// changing nothing of the answer.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/process/program.h"
#include "tests/support/audit_line.h"
#include "tests/support/pty.h"

namespace {

using testsupport::kSuccess;
using testsupport::kTemplate;
using testsupport::PageResponse;
using testsupport::Program;
using testsupport::PseudoTerminal;

// Each test gets its own program folder and two pseudo-terminals. Write points the default device
// at line_, busy at busy_ and ghost at a path with no device, so one settings file can give sends,
// refusals and failures; Lines and Fields then read back what was recorded.
class AuditRecord : public ::testing::Test {
 protected:
  void Write(const std::string& audit) {
    program_.WriteSettings(line_.SlavePath(), "[Log]\nAudit=" + audit + "\n[Device ghost]\nportname=" +
                                                  testsupport::kNoDevice + "\n[Device busy]\nportname=" +
                                                  busy_.SlavePath() + "\nlockwait=0\n[Command ping]\ntext=P\\r\n");
    program_.WriteTemplate(kTemplate);
  }
  std::vector<std::string> Lines() const {
    std::ifstream file(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }
  // Keys are also kept in a vector because the map would hide their order and repeats; the
  // comparison demands the exact list. A line that does not parse is reported and yields an empty
  // map.
  std::map<std::string, std::string> Fields(const std::string& line) const {
    const auto pairs = testsupport::ParseAuditLine(line);
    EXPECT_TRUE(pairs) << line;
    std::vector<std::string> keys;
    std::map<std::string, std::string> fields;
    for (const auto& [key, value] : pairs.value_or(testsupport::AuditPairs{})) {
      keys.push_back(key);
      fields[key] = value;
    }
    EXPECT_EQ(keys, testsupport::kAuditKeys) << line;
    return fields;
  }
  Program program_;
  PseudoTerminal line_, busy_;
  // Declared after program_, whose folder its initialiser reads; members are built in declaration
  // order.
  const std::string log_ = program_.dir / "audit.log";
};

TEST_F(AuditRecord, AHundredRequestsOfEveryOutcomeLeaveAHundredLines) {
  Write(log_);
  struct Kind {
    std::string form;
    std::map<std::string, std::string> env;
    std::string status, device, command, outcome;  // outcome: its start
    std::string sent;
  };
  const std::map<std::string, std::string> cross = {{"HTTP_SEC_FETCH_SITE", "cross-site"},
                                                    {"HTTP_ORIGIN", "https://elsewhere.example"}};
  // A refused request is expected to leave both the device and the command field empty, even for
  // an unknown command name, while a failed one names the device it could not use. Neither puts
  // bytes on the line, so sent is empty for both.
  const std::vector<Kind> kinds = {
      {"zentakcommtext=S", {}, "200", "default", "", "sent", "S"},
      {"command=ping", {}, "200", "default", "ping", "sent", "P\r"},
      {"command=nope", {}, "404", "", "", "refused: no command named", ""},
      {"device=ghost&zentakcommtext=X", {}, "200", "ghost", "", "failed: cannot open", ""},
      {"zentakcommtext=X", cross, "403", "", "", "refused: refused a cross-site request", ""},
      {"zentakcommtext=X&wait=abc&format=json", {}, "400", "", "", "refused: wait=\"abc\"", ""},
      {"zentakcommtext=X", {{"HTTP_SEC_PURPOSE", "prefetch"}}, "403", "", "", "refused: refused a prefetch", ""},
      {"zentakcommtext=X", {{"HTTP_SEC_FETCH_DEST", "iframe"}}, "403", "", "", "refused: refused a framed request", ""},
      {"[1]", {{"CONTENT_TYPE", "application/json"}}, "400", "", "", "refused: a JSON body must be", ""},
      {"device=busy&zentakcommtext=X&format=json", {}, "503", "busy", "", "failed: " + busy_.SlavePath() + " is held", ""},
  };
  // Another program holds the busy device throughout.
  const int holder = ::open(busy_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // A flock lock belongs to the open file description, so the program's own open of the terminal
  // conflicts with this one. LOCK_NB makes the test fail at once instead of hanging if the lock is
  // taken.
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  for (int n = 0; n < 100; ++n) {
    // Ten kinds in turn: requests 3, 13 and 23 all use the ghost device. Each Post returns before
    // the next starts, so line n of the record belongs to request n, and the address ending in n
    // proves it.
    const Kind& kind = kinds[n % kinds.size()];
    std::map<std::string, std::string> env = kind.env;
    env.emplace("REMOTE_ADDR", "198.51.100." + std::to_string(n));
    const testsupport::ProcessResult result = program_.Post(kind.form, env);
    ASSERT_EQ(result.exit_code, 0) << kind.form;
  }
  ::close(holder);
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 100u);
  for (int n = 0; n < 100; ++n) {
    const Kind& kind = kinds[n % kinds.size()];
    const auto f = Fields(lines[n]);
    EXPECT_EQ(f.at("addr"), "198.51.100." + std::to_string(n));
    EXPECT_EQ(f.at("status"), kind.status) << lines[n];
    EXPECT_EQ(f.at("device"), kind.device) << lines[n];
    EXPECT_EQ(f.at("command"), kind.command) << lines[n];
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that leaves the wording after it open.
    EXPECT_EQ(f.at("outcome").rfind(kind.outcome, 0), 0u) << lines[n];
    EXPECT_EQ(f.at("sent"), std::to_string(kind.sent.size())) << lines[n];
    // S is byte 53 and P with CR is 50 0D, written without spaces; no bytes give an empty field.
    EXPECT_EQ(f.at("sent_hex"), kind.sent == "S" ? "53" : kind.sent.empty() ? "" : "500D") << lines[n];
  }
  std::string expected;
  // Each round of ten kinds adds S, P and CR, so 100 requests come to 30 bytes.
  for (int n = 0; n < 100; ++n) expected += kinds[n % kinds.size()].sent;
  EXPECT_EQ(line_.Read(expected.size()), expected) << "each send's bytes on the line, and no other";
}

TEST_F(AuditRecord, FiftyRequestsAtOnceWriteFiftyWholeLines) {
  Write(log_);
  std::vector<testsupport::Started> started;
  for (int n = 0; n < 50; ++n) {
    // Unknown command names are refused without a send, so the processes contend for the record
    // and not for a device.
    started.push_back(testsupport::StartProcess(program_.PostSpec("command=name-" + std::to_string(n))));
  }
  for (auto& request : started) ASSERT_EQ(request.result.get().exit_code, 0);
  std::set<std::string> outcomes;
  // Finishing order is open, so outcomes go into a set; the 50 different names keep them distinct,
  // and a torn line would break Fields or leave a name missing.
  for (const std::string& line : Lines()) outcomes.insert(Fields(line).at("outcome"));
  ASSERT_EQ(outcomes.size(), 50u);
  for (int n = 0; n < 50; ++n) {
    EXPECT_TRUE(outcomes.count("refused: no command named \"name-" + std::to_string(n) + "\"")) << n;
  }
}

TEST_F(AuditRecord, ARecordThatCannotBeWrittenLeavesTheAnswerAsItWas) {
  std::ofstream(program_.dir / "plain") << "a file, not a folder";
  // A full disk, a path through a file, and a folder no one may write in,
  // root included (sysfs: refused as a permission or as a read-only file
  // system, by the machine); the reason is the system's.
  const struct {
    std::string audit, why;
  } cases[] = {
      {"/dev/full", "cannot write /dev/full: No space left on device"},
      {program_.dir / "plain/audit.log", "cannot open " + program_.dir / "plain/audit.log" + ": Not a directory"},
      {"/sys/corvane-audit.log", "cannot open /sys/corvane-audit.log: "},
  };
  for (const auto& c : cases) {
    Write(c.audit);
    const testsupport::ProcessResult result = program_.Post("zentakcommtext=A");
    EXPECT_EQ(result.out, PageResponse(kSuccess)) << c.audit;
    const std::string said = "corvane: the record of this request was not written: " + c.why;
    EXPECT_EQ(result.err.rfind(said, 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    // Taking the byte off the line each round keeps it from satisfying the next case.
    EXPECT_EQ(line_.Read(1), "A") << "sent all the same";
  }
}

}  // namespace
