// Answers checked against the settings' patterns, the answer window a
// request asks for, text with escapes and a device's line end, in the
// gateway with the serial layer's recording double.
#include <string>
#include <vector>

#include "tests/uMain/gateway.h"

namespace {

using namespace testsupport;

// Each test puts a settings file in place, sends one request at a time and checks both ends: the
// status and body the client gets, and the bytes and opens the serial double recorded. Settings()
// has to come before Ask(), which runs the whole request and hands back code and body. Field() and
// Match() pick values out of that body by plain text search, with no JSON parser. Written(),
// Opened() and io_.Output() are looked at after Ask() and speak of the latest request only, since
// Ask() begins with Fresh().
class Answers : public Gateway {
 protected:
  // The Accept header makes the gateway answer in JSON, which Field() and Match() need; a test of
  // the HTML page clears headers_ first.
  void SetUp() override {
    Gateway::SetUp();
    headers_ = {{"HTTP_ACCEPT", "application/json"}};
  }
  void Settings(const std::string& text) { dir_.Write("corvane.txt", text); }
  // The status line's code and the body, for a request whose device
  // answers `answer` (nothing: it stays silent).
  std::pair<int, std::string> Ask(const std::string& body, const std::string& answer = "") {
    Fresh();
    // Queued before Post(), because the request reads the device's answer while Post() runs. Left
    // out when empty, so that the read ends with nothing received.
    if (!answer.empty()) comm_->PushReceived(answer);
    Post(body);
    const std::string out = io_.Output();
    End();
    // The code is the three characters after "Status: ", and the body starts after the first blank
    // line: "Status: 502 ..." gives 502.
    return {std::stoi(out.substr(out.find("Status: ") + 8, 3)), out.substr(out.find("\r\n\r\n") + 4)};
  }
  // A JSON string's text between `"key":"` and its closing quote, escapes
  // read back (\u00XX as its byte).
  static std::string Field(const std::string& json, const std::string& key) {
    std::string text;
    // The first occurrence counts. In a sequence's answer the outer object's reason comes before
    // those of its steps, so that is the one found.
    const std::size_t start = json.find("\"" + key + "\":\"");
    if (start == std::string::npos) return "<no " + key + ">";
    for (std::size_t at = start + key.size() + 4; at < json.size() && json[at] != '"'; ++at) {
      // Skips the backslash and keeps the character after it, so an escaped quote does not end the
      // text and a doubled backslash gives one: ER401\\x0d in the JSON reads as ER401\x0d.
      if (json[at] == '\\') ++at;
      text += json[at];
    }
    return text;
  }
  // What follows "match": to the object's end.
  static std::string Match(const std::string& json) {
    // Takes the last "match" and relies on it being the object's last member. The key with its
    // colon is 8 characters and the closing brace 1, hence the 9: in {"match":[]} it stands at 1
    // of 12 characters, which leaves 2, the [].
    const std::size_t at = json.rfind("\"match\":");
    return at == std::string::npos ? "<none>" : json.substr(at + 8, json.size() - at - 9);
  }
  std::string Written(std::size_t n) {
    const std::vector<Bytes> writes = comm_->Writes();
    // A missing write gives a marker text, so a comparison fails with a readable message instead
    // of reading past the end.
    return n < writes.size() ? std::string(writes[n].begin(), writes[n].end()) : "<no such write>";
  }
  bool Opened() {
    for (const std::string& call : comm_->Calls()) {
      // Compares only the start of the recorded call, since the call's details follow the name.
      if (call.rfind("CreateFile", 0) == 0) return true;
    }
    return false;
  }
};

// [Reply] comes last and the text ends with a newline, so a test can append expect=, error= or
// maxwait= and have it land in that section.
const std::string kLine = "[RS232C]\nportname=COM7\n[Reply]\nwait=500\nuntil=0d\n";

// Without an error pattern's match, a failed or unanswered expect gives 502, while silence under
// error= alone stays 200. The list is empty when no pattern matched, but a group that took no part
// still holds its place as "". In the long case 100 x and the carriage return make 101 bytes, of
// which the reason shows 80.
TEST_F(Answers, PatternsDecideTheOutcomeAndGiveTheirGroups) {
  const struct {
    std::string patterns;
    std::string answer;
    int status;
    std::string reason;
    std::string match;
  } cases[] = {
      {"expect=^PWR=(\\d+)", "PWR=01\r", 200, "", R"(["01"])"},
      {"expect=^OK", "ER401\r", 502, "the device's answer is not the one expected: ER401\\x0d", "[]"},
      {"expect=^OK", "", 502, "the device did not answer within 500 ms", "[]"},
      {"error=^ER(\\d+)", "ER401\r", 502, "the device answered with an error: ER401\\x0d", R"(["401"])"},
      {"error=^ER(\\d+)", "OK\r", 200, "", "[]"},
      {"error=^ER", "", 200, "", "[]"},  // no answer is not an error's
      // Both match: the error wins, and its groups are given.
      {"expect=(\\d+)\nerror=(ER)\\d+", "ER401\r", 502, "the device answered with an error: ER401\\x0d", R"(["ER"])"},
      // A group that took part in nothing, and one that matched no bytes.
      {"expect=LAMP=(\\d+)(h)?(x*)", "LAMP=1234\r", 200, "", R"(["1234","",""])"},
      // Groups are text as answer_text is: a byte that is no UTF-8 shows as U+FFFD.
      {"expect=NAME=(.*)\\r", "NAME=caf\xE9\r", 200, "", "[\"caf\xEF\xBF\xBD\"]"},
      {"expect=(?i)pwr=(on|off)", "pwr=ON\r", 200, "", R"(["ON"])"},
      // A long answer shows cut in the reason.
      {"expect=^OK", std::string(100, 'x') + "\r", 502,
       "the device's answer is not the one expected: " + std::string(80, 'x') + "... (101 bytes)", "[]"},
  };
  for (const auto& c : cases) {
    Settings(kLine + c.patterns + "\n");
    const auto [status, json] = Ask("zentakcommtext=PWR%3F%0D", c.answer);
    EXPECT_EQ(status, c.status) << c.patterns << " / " << c.answer;
    EXPECT_EQ(Field(json, "reason"), c.reason) << c.patterns << " / " << c.answer;
    EXPECT_EQ(Field(json, "status"), c.status == 200 ? "Send Com Success" : "COM Port Error") << c.patterns;
    EXPECT_EQ(Match(json), c.match) << c.patterns << " / " << c.answer;
    // A pattern can only judge an answer that came after the send, so even a 502 has written the
    // text.
    EXPECT_EQ(Written(0), "PWR?\r") << "sent whatever the answer";
  }
}

TEST_F(Answers, WithoutPatternsTheAnswerHasNoMatchAndIsAsBefore) {
  Settings(kLine);
  const auto [status, json] = Ask("zentakcommtext=PWR%3F%0D", "ER401\r");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(json.find("\"match\""), std::string::npos);
  // Checking the end of the body shows that answer_text closes the object, with nothing added
  // after it.
  EXPECT_TRUE(json.ends_with(",\"answer\":\"45 52 34 30 31 0D\",\"answer_text\":\"ER401\\r\"}")) << json;
}

// Each key is settled by itself: lamp replaces the device's expect but keeps its error, and raw
// sets both to empty, which switches the device's off. "[]" means a pattern was there and gave no
// groups, "null" that none applied; vol has the member at all only because other sections of the
// file have patterns.
TEST_F(Answers, TheMostSpecificPatternCountsAndAFileWithOneHasMatchEverywhere) {
  Settings(
      "[Device projector]\nportname=/dev/ttyUSB0\nwait=500\nuntil=0d\nexpect=^OK\nerror=^ER\n"
      "[Command power-on]\ndevice=projector\ntext=PON\\r\n"
      "[Command lamp]\ndevice=projector\ntext=LAMP?\\r\nexpect=^LAMP=(\\d+)\n"
      "[Command raw]\ndevice=projector\ntext=RAW\\r\nexpect=\nerror=\n"
      "[Device amp]\nportname=/dev/ttyUSB1\nwait=500\n[Command vol]\ndevice=amp\ntext=V+\n");
  const struct {
    std::string command, answer;
    int status;
    std::string match;
  } cases[] = {
      {"power-on", "OK\r", 200, "[]"},
      {"power-on", "LAMP=5\r", 502, "[]"},      // the device's expect
      {"lamp", "LAMP=1500\r", 200, R"(["1500"])"},  // the command's own
      {"lamp", "ER2\r", 502, "[]"},             // the device's error still counts
      {"raw", "anything\r", 200, "null"},       // emptied: no pattern at all
      {"vol", "ER\r", 200, "null"},             // a device without patterns
  };
  for (const auto& c : cases) {
    const auto [status, json] = Ask("command=" + c.command, c.answer);
    EXPECT_EQ(status, c.status) << c.command << " / " << c.answer;
    EXPECT_EQ(Match(json), c.match) << c.command << " / " << c.answer;
  }
}

TEST_F(Answers, APatternTheMatcherCannotTakeIsASettingsErrorNamingItsKey) {
  const struct {
    std::string file, named;
  } cases[] = {
      {kLine + "expect=(PWR\n", "expect=(PWR, which is no pattern the matcher takes"},
      {kLine + "error=a{2,1}\n", "error=a{2,1}, which is no pattern the matcher takes"},
      {"[Device p]\nportname=/dev/ttyUSB0\nerror=(?<=x)y\n[Command c]\ndevice=p\ntext=C\n",
       "error=(?<=x)y, which is no pattern the matcher takes"},
      {"[Device p]\nportname=/dev/ttyUSB0\n[Command c]\ndevice=p\ntext=C\nexpect=[z-a]\n",
       "expect=[z-a], which is no pattern the matcher takes"},
  };
  for (const auto& c : cases) {
    Settings(c.file);
    // The request never names the command whose pattern is broken, and in the first two cases its
    // device is not in the file either. The pattern is still what gets reported, so the patterns
    // of the whole file are checked before the request's own choices.
    const auto [status, json] = Ask("zentakcommtext=X&device=p");
    EXPECT_EQ(status, 500) << c.file;
    EXPECT_NE(json.find(c.named), std::string::npos) << json;
    EXPECT_FALSE(Opened()) << c.file;
  }
}

TEST_F(Answers, ASequenceStopsAtTheStepWhoseAnswerSaysItFailed) {
  Settings(
      "[Device p]\nportname=/dev/ttyUSB0\nwait=500\nuntil=0d\nerror=^ER(\\d+)\n"
      "[Command a]\ndevice=p\ntext=A\\r\n[Command b]\ndevice=p\ntext=B\\r\n[Command c]\ndevice=p\ntext=C\\r\n"
      "[Command abc]\nsteps=a; b; c\n");
  // All three answers are queued at once, and until=0d parts them at each carriage return, one per
  // step. Step b takes ER7, so the last OK is left unread.
  const auto [status, json] = Ask("command=abc", "OK\rER7\rOK\r");
  EXPECT_EQ(status, 502);
  EXPECT_EQ(Field(json, "reason"), "step 2 (b): the device answered with an error: ER7\\x0d");
  EXPECT_EQ(comm_->Writes().size(), 2u) << "the step after the failed one is not sent";
  // Compared with the raw JSON, where the carriage return is still the two characters \r. Step a's
  // list is empty because its device has an error pattern that did not match.
  EXPECT_NE(json.find(R"("answer_text":"OK\r","match":[]})"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("ok":false,"reason":"the device answered with an error: ER7\\x0d")"), std::string::npos)
      << json;
  // The outer object's own match, which carries the groups of the step that failed.
  EXPECT_EQ(Match(json), R"(["7"])");
}

TEST_F(Answers, ThePageShowsTheGroups) {
  headers_.clear();
  dir_.Write("corvane.html", "<p><!#SENDMSG>|<!#MATCH>|<!#ERRMSG></p>");
  // The pattern takes the carriage return outside its second group, so the page shows LAMP and
  // <1500> without it, joined by a comma and escaped for HTML.
  Settings(kLine + "expect=^(\\w+)=(.*)\\r\n");
  Ask("zentakcommtext=Q", "LAMP=<1500>\r");
  EXPECT_EQ(io_.Output().substr(io_.Output().find("<p>")), "<p>Send Com Success|LAMP, &lt;1500&gt;|</p>\r\n");
  Ask("zentakcommtext=Q", "nothing of the kind\r");
  EXPECT_EQ(io_.Output().substr(io_.Output().find("<p>")),
            "<p>COM Port Error||the device&#39;s answer is not the one expected: nothing of the kind\\x0d</p>\r\n");
}

// The cap is 10000 ms unless maxwait= sets another, and maxwait= itself is held to 60000, so 99999
// gives 60000. A number too long for any integer type is cut like other large ones, not refused.
// For the named command the request's 5000 replaces the command's 50 and is then cut to the
// device's 700. A sign, a space or a unit makes the value a 400.
TEST_F(Answers, ARequestsWaitIsCutToTheCapAndABadOneSendsNothing) {
  const struct {
    std::string file, form;
    int status;
    std::uint32_t total;  // of the read; 0: none read
  } cases[] = {
      {kLine, "wait=300", 200, 300},
      {kLine, "wait=1000", 200, 1000},
      {kLine, "wait=", 200, 500},            // a form's empty field: the settings' wait
      {kLine, "wait=0", 200, 0},             // reads none
      {kLine, "wait=999999", 200, 10000},    // the default cap
      {kLine, "wait=99999999999999999999", 200, 10000},
      {kLine + "maxwait=2000\n", "wait=999999", 200, 2000},
      {kLine + "maxwait=99999\n", "wait=999999", 200, 60000},
      {"[RS232C]\nportname=COM7\n", "wait=800", 200, 800},  // a site that reads no answer
      {"[Device p]\nportname=/dev/ttyUSB0\nwait=100\nmaxwait=700\n[Command c]\ndevice=p\ntext=C\nwait=50\n",
       "command=c&wait=5000", 200, 700},
      {kLine, "wait=-5", 400, 0},
      {kLine, "wait=abc", 400, 0},
      {kLine, "wait=+5", 400, 0},
      {kLine, "wait=%205", 400, 0},
      {kLine, "wait=5ms", 400, 0},
  };
  for (const auto& c : cases) {
    Settings(c.file);
    const bool named = c.form.rfind("command=", 0) == 0;
    const auto [status, json] = Ask((named ? "" : "zentakcommtext=Q&") + c.form);
    EXPECT_EQ(status, c.status) << c.file << c.form;
    const std::vector<platform::ReadEnd> ends = comm_->ReadEnds();
    if (c.total == 0) {
      EXPECT_TRUE(ends.empty()) << c.form;
    } else {
      // ASSERT, because the next line indexes the first element.
      ASSERT_EQ(ends.size(), 1u) << c.form;
      EXPECT_EQ(ends[0].TotalTimeout, c.total) << c.file << c.form;
    }
    if (c.status == 400) {
      EXPECT_FALSE(Opened()) << c.form;
      EXPECT_NE(Field(json, "reason").find("is not a number of milliseconds; nothing was sent"), std::string::npos);
    }
  }
}

TEST_F(Answers, EscapesReadEveryByteAndABrokenOneIsNamed) {
  Settings("[RS232C]\nportname=COM7\n");
  std::string typed, bytes;
  for (int b = 0; b < 256; ++b) {
    static const char kHex[] = "0123456789abcdef";
    // %5C is the form's encoding of a backslash, so the gateway first decodes the form and then
    // reads \x00 to \xff as escapes.
    typed += std::string("%5Cx") + kHex[b >> 4] + kHex[b & 15];
    bytes += static_cast<char>(b);
  }
  EXPECT_EQ(Ask("escapes=1&zentakcommtext=" + typed).first, 200);
  EXPECT_EQ(Written(0), bytes);
  EXPECT_EQ(Ask("escapes=1&zentakcommtext=a%5Cr%5Cn%5Ct%5C%5C%5C0b").first, 200);
  // The length is given because the text holds a zero byte, at which a plain literal would end.
  EXPECT_EQ(Written(0), std::string("a\r\n\t\\\0b", 7));
  EXPECT_EQ(Ask("zentakcommtext=a%5Cr").first, 200);
  EXPECT_EQ(Written(0), "a\\r") << "without escapes=1 a backslash is a byte";

  const struct {
    std::string text;
    std::size_t at;
  } broken[] = {{"%5C", 1}, {"ab%5Cq", 3}, {"%5Cx4", 1}, {"%5Cx4g", 1}, {"ok%5C%5C%5C", 5}, {"%5CX41", 1}};
  for (const auto& c : broken) {
    const auto [status, json] = Ask("escapes=1&zentakcommtext=" + c.text);
    EXPECT_EQ(status, 400) << c.text;
    EXPECT_EQ(Field(json, "reason"), "zentakcommtext has an escape at byte " + std::to_string(c.at) +
                                         " that is not one of \\r \\n \\t \\\\ \\0 \\xHH; nothing was sent")
        << c.text;
    EXPECT_FALSE(Opened()) << c.text;
  }
}

// Only a foot that is really framed, with hf_on=1, takes the place of the line end; a head alone
// does not. Escapes are read before the line end is added, so PWR\x21 goes out as PWR! and then CR
// LF.
TEST_F(Answers, ADevicesLineEndFollowsTheTextUnlessAFootIsGiven) {
  const std::string devices =
      "[RS232C]\nportname=COM7\n"
      "[Device cr]\nportname=/dev/ttyUSB0\neol=cr\n[Device crlf]\nportname=/dev/ttyUSB1\neol=CRLF\n"
      "[Device lf]\nportname=/dev/ttyUSB2\neol=lf\n[Device none]\nportname=/dev/ttyUSB3\neol=none\n"
      "[Command on]\ndevice=cr\ntext=ON\n";
  const struct {
    std::string form, written;
  } cases[] = {
      {"device=cr&zentakcommtext=PWR", "PWR\r"},
      {"device=crlf&zentakcommtext=PWR", "PWR\r\n"},
      {"device=lf&zentakcommtext=PWR", "PWR\n"},
      {"device=none&zentakcommtext=PWR", "PWR"},
      {"zentakcommtext=PWR", "PWR"},  // the default device has none
      {"device=crlf&escapes=1&zentakcommtext=PWR%5Cx21", "PWR!\r\n"},
      {"device=crlf&hf_on=1&hex_head=02&zentakcommtext=PWR&hex_foot=03", "\x02PWR\x03"},
      {"device=crlf&hf_on=1&hex_head=02&zentakcommtext=PWR", "\x02PWR\r\n"},
      {"device=crlf&hf_on=0&zentakcommtext=PWR&hex_foot=03", "PWR\r\n"},  // a foot not framed is no foot
      {"command=on", "ON"},  // a named command is sent as the file writes it
  };
  for (const auto& c : cases) {
    Settings(devices);
    EXPECT_EQ(Ask(c.form).first, 200) << c.form;
    EXPECT_EQ(Written(0), c.written) << c.form;
  }
  Settings("[Device x]\nportname=/dev/ttyUSB0\neol=\\r\n");
  const auto [status, json] = Ask("device=x&zentakcommtext=A");
  EXPECT_EQ(status, 500);
  // The file holds a backslash and an r, not a line end. The raw JSON doubles that backslash, and
  // the literal here doubles both again.
  EXPECT_NE(json.find("eol=\\\\r, which is not none, cr, lf or crlf"), std::string::npos) << json;
}

}  // namespace
