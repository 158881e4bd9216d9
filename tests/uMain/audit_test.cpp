// The record of each request: the line's values quoted where they must be,
// one line per request that sent, tried or was refused, each parsed back
// into its fields, and a record that cannot be written costing one line
// of the error log and nothing else.
#include "uMain/audit.h"

#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/text.h"
#include "tests/support/audit_line.h"
#include "tests/uMain/gateway.h"

namespace {

using namespace testsupport;
using testsupport::AuditPairs;
using testsupport::ParseAuditLine;
using Pairs = AuditPairs;

using testsupport::kAuditKeys;

// Quoting and parser are checked against one another: first the exact text audit::Value gives,
// then that text read back through ParseAuditLine. An escape changed in one of them fails here
// until the other follows.
TEST(AuditLine, ValuesAreQuotedWhereTheyCouldForgeALineOrAPair) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"power-on", "power-on"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"x\" user=root", "\"x\\\" user=root\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"line\nbreak\r", "\"line\\x0Abreak\\x0D\""},
      {"caf\xC3\xA9\x7F", "\"caf\\xC3\\xA9\\x7F\""},
      {"k=v", "k=v"},  // one pair still: the key is the first =
  };
  for (const auto& c : cases) {
    EXPECT_EQ(audit::Value(c.text), c.shown) << c.text;
    // One pair must come back. Were the quote in x" user=root left bare, the text could end early
    // and user=root be read as a second pair.
    const auto back = ParseAuditLine("k=" + audit::Value(c.text));
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, (Pairs{{"k", c.text}})) << c.text;
  }
  for (const auto& [ms, text] : std::vector<std::pair<std::int64_t, std::string>>{
           {0, "1970-01-01T00:00:00.000Z"}, {1797586867123, "2026-12-18T09:41:07.123Z"}}) {
    EXPECT_EQ(audit::Rfc3339(ms), text);
  }
  audit::Record record;
  const std::string seventy(70, '\x02');
  record.sent = seventy;
  record.outcome = "sent";
  const auto fields = ParseAuditLine(audit::Line(record));
  ASSERT_TRUE(fields);
  // Fields are taken by position: index 6 is the count and index 7 the hex. The count tells the
  // true 70 bytes although the hex stops after 64, which is 128 digits.
  EXPECT_EQ((*fields)[6], (std::pair<std::string, std::string>{"sent", "70"}));
  std::string first64;
  for (int i = 0; i < 64; ++i) first64 += "02";
  EXPECT_EQ((*fields)[7].second, first64) << "the first 64 bytes";
  // Without the bytes the pair stays in the line with an empty value, so the fields after it keep
  // their places.
  record.bytes = false;
  EXPECT_EQ((*ParseAuditLine(audit::Line(record)))[7].second, "");
}

// Sends requests through the gateway with a recording audit in the host. The entries in audit_
// pile up over the requests of one test, while the log and the port's writes are those of the
// latest request, since Ask begins with Fresh.
class Audit : public Gateway {
 protected:
  void SetUp() override {
    Gateway::SetUp();
    host_.audit = &audit_;
    headers_ = {{"HTTP_ACCEPT", "application/json"}, {"REMOTE_ADDR", "192.0.2.7"}, {"HTTP_HOST", "gw.example"}};
  }
  void Settings(const std::string& text) { dir_.Write("corvane.txt", text); }
  // The status line's code, after a request whose device answers `answer`.
  int Ask(const std::string& form, const std::string& answer = "") {
    Fresh();
    // Queued after Fresh and before Post, so that the answer is waiting when the request reads the
    // port. An empty answer queues nothing, and the device stays silent.
    if (!answer.empty()) comm_->PushReceived(answer);
    Post(form);
    const std::string out = io_.Output();
    End();
    return std::stoi(out.substr(out.find("Status: ") + 8, 3));
  }
  std::map<std::string, std::string> Fields(std::size_t n) {
    const auto pairs = ParseAuditLine(audit_.entries.at(n).line);
    EXPECT_TRUE(pairs) << audit_.entries.at(n).line;
    // The keys are kept in a list beside the map because the map holds one value per key. A forged
    // second addr= would vanish in the map, but it makes the list differ from kAuditKeys.
    std::vector<std::string> keys;
    std::map<std::string, std::string> fields;
    for (const auto& [key, value] : pairs.value_or(Pairs{})) {
      keys.push_back(key);
      fields[key] = value;
    }
    EXPECT_EQ(keys, kAuditKeys) << audit_.entries.at(n).line;
    return fields;
  }
  RecordingAudit audit_;
};

// The default device takes an answer that starts with ER as an error, which gives the tests a
// request that was sent and still failed. The command vol belongs to amp, so its record must name
// another device than the default.
const std::string kAudited =
    "[RS232C]\nportname=COM7\n[Reply]\nwait=500\nuntil=0d\nerror=^ER\n[Log]\nAudit=/var/log/corvane/audit.log\n"
    "[Device amp]\nportname=/dev/ttyUSB1\n[Command vol]\ndevice=amp\ntext=V+\\r\n";

TEST_F(Audit, EachRequestThatSentTriedOrWasRefusedLeavesOneLine) {
  Settings(kAudited);
  const struct {
    std::string form, answer;
    int status;
    std::string device, command, sent, outcome;
  } cases[] = {
      {"zentakcommtext=PWR%3F%0D", "PWR=01\r", 200, "default", "", "PWR?\r", "sent"},
      {"command=vol", "", 200, "amp", "vol", "V+\r", "sent"},
      {"zentakcommtext=ON", "ER3\r", 502, "default", "", "ON", "failed: the device answered with an error: ER3\\x0d"},
      {"command=nope", "", 404, "", "", "", "refused: no command named \"nope\""},
      {"zentakcommtext=X&wait=-1", "", 400, "", "", "",
       "refused: wait=\"-1\" is not a number of milliseconds; nothing was sent"},
      {"zentakcommtext=", "", 400, "", "", "", ""},  // nothing to send: no record
      {"list=1", "", 200, "", "", "", ""},          // the list sends nothing: no record
  };
  // Counts the records expected so far. A case with an empty outcome must leave the count as it
  // was, and any other case must add exactly one.
  std::size_t lines = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(Ask(c.form, c.answer), c.status) << c.form;
    if (c.outcome.empty()) {
      EXPECT_EQ(audit_.entries.size(), lines) << c.form;
      continue;
    }
    ASSERT_EQ(audit_.entries.size(), ++lines) << c.form;
    EXPECT_EQ(audit_.entries.back().target, "/var/log/corvane/audit.log");
    const auto f = Fields(lines - 1);
    EXPECT_EQ(f.at("addr"), "192.0.2.7");
    EXPECT_EQ(f.at("user"), "");
    EXPECT_EQ(f.at("host"), "gw.example");
    EXPECT_EQ(f.at("device"), c.device) << c.form;
    EXPECT_EQ(f.at("command"), c.command) << c.form;
    EXPECT_EQ(f.at("sent"), std::to_string(c.sent.size())) << c.form;
    // HexPairs puts spaces between the pairs and the record has none, so they are taken out before
    // comparing: PWR?\r is sent=5 and ten digits in a row.
    std::string hex = platform::HexPairs(c.sent);
    std::erase(hex, ' ');
    EXPECT_EQ(f.at("sent_hex"), hex) << c.form;
    EXPECT_EQ(f.at("answer"), std::to_string(c.answer.size())) << c.form;
    EXPECT_EQ(f.at("outcome"), c.outcome) << c.form;
    EXPECT_EQ(f.at("status"), std::to_string(c.status)) << c.form;
    EXPECT_TRUE(std::regex_match(f.at("time"), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << f.at("time");
  }
}

TEST_F(Audit, NoBytesNameOrHeaderCanForgeALineOrAPair) {
  Settings(kAudited + "[Access]\nTrustedOrigins=https://ok.example\n");
  // A command of its own with a line break, quotes, a backslash, a pair and
  // high bytes; then the same in the Origin a refused page sends and in the Host.
  const std::string evil = "a\nb\" c=d \\ \xE9\xFF";
  // The form decodes to the 13 bytes of evil, line break and quote included, and the device is
  // sent them as they are. It is the record that has to escape them.
  EXPECT_EQ(Ask("zentakcommtext=a%0Ab%22%20c%3Dd%20%5C%20%E9%FF", "OK\r"), 200);
  headers_["HTTP_ORIGIN"] = "https://x.example\n\" addr=10.0.0.1";
  headers_["HTTP_SEC_FETCH_SITE"] = "cross-site";
  headers_["HTTP_HOST"] = "h\" status=200";
  EXPECT_EQ(Ask("zentakcommtext=A"), 403);
  ASSERT_EQ(audit_.entries.size(), 2u);
  for (const auto& entry : audit_.entries) EXPECT_EQ(entry.line.find('\n'), std::string::npos) << entry.line;
  const auto sent = Fields(0), refused = Fields(1);
  EXPECT_EQ(sent.at("sent"), std::to_string(evil.size()));
  EXPECT_EQ(refused.at("addr"), "192.0.2.7");
  EXPECT_EQ(refused.at("host"), "h\" status=200");
  EXPECT_EQ(refused.at("status"), "403");
  EXPECT_NE(refused.at("outcome").find("refused a cross-site request"), std::string::npos) << refused.at("outcome");
}

TEST_F(Audit, ARecordThatCannotBeWrittenCostsOneLogLineAndNothingElse) {
  Settings(kAudited);
  EXPECT_EQ(Ask("zentakcommtext=A", "OK\r"), 200);
  // The answer of a request whose record was written, kept to show that the failing one below
  // gives its client the same bytes.
  const std::string answered = io_.Output();
  audit_.failure = "cannot write /var/log/corvane/audit.log: No space left on device";
  EXPECT_EQ(Ask("zentakcommtext=A", "OK\r"), 200);
  EXPECT_EQ(io_.Output(), answered);
  ASSERT_EQ(log_.beeps.size(), 2u);
  EXPECT_EQ(log_.beeps[0].type, platform::MB_ICONINFORMATION) << "the send's own";
  EXPECT_EQ(log_.beeps[1].type, platform::MB_ICONERROR);
  EXPECT_EQ(log_.beeps[1].what,
            "the record of this request was not written: cannot write /var/log/corvane/audit.log: No space left on "
            "device");
  // One write for the second request: a record that fails neither holds back the send nor repeats
  // it.
  EXPECT_EQ(comm_->Writes().size(), 1u);
}

TEST_F(Audit, WithoutTheKeyNothingIsRecordedAndAnAuditOfNoPlaceIsASettingsError) {
  Settings("[RS232C]\nportname=COM7\n");
  EXPECT_EQ(Ask("zentakcommtext=A"), 200);
  EXPECT_TRUE(audit_.entries.empty());
  // SysLog is matched letter case aside and reaches the audit as syslog. AuditBytes=off empties
  // sent_hex, and Fields still finds the full set of keys.
  Settings("[RS232C]\nportname=COM7\n[Log]\nAudit=SysLog\nAuditBytes=off\n");
  EXPECT_EQ(Ask("zentakcommtext=A"), 200);
  ASSERT_EQ(audit_.entries.size(), 1u);
  EXPECT_EQ(audit_.entries[0].target, "syslog");
  EXPECT_EQ(Fields(0).at("sent_hex"), "");
  // A relative path or an unknown AuditBytes word stops the request with a 500 before anything is
  // written to the port.
  for (const std::string bad : {"Audit=audit.log", "Audit=./x", "AuditBytes=maybe"}) {
    Settings("[RS232C]\nportname=COM7\n[Log]\n" + bad + "\n");
    EXPECT_EQ(Ask("zentakcommtext=A"), 500) << bad;
    EXPECT_TRUE(comm_->Writes().empty()) << bad;
  }
}

}  // namespace
