// The device's answer in the gateway, with the serial layer's recording
// double: the [Reply] keys become the read's rules, the answer goes into
// the page, and nothing is read unless a command went out.
#include "tests/uMain/gateway.h"

namespace {

using namespace testsupport;
using platform::ReadEnd;

// One page shows the status and both renderings of the answer, so a single string comparison
// covers all three.
const std::string kReplyTemplate = "<p><!#SENDMSG></p><pre><!#RECVMSG></pre><p><!#RECVHEX></p>";

class Reply : public Gateway {
 protected:
  void SetUp() override {
    Gateway::SetUp();
    dir_.Write("corvane.html", kReplyTemplate);
  }
  // The lines follow portname directly, so a key given before any section header, such as
  // readinterval=50, lands in [RS232C].
  void Settings(const std::string& lines) { dir_.Write("corvane.txt", "[RS232C]\nportname=COM7\n" + lines); }
  // Keeps the whole call text, size included, because ReadFile(16) is how a test sees which max
  // reached the port.
  std::vector<std::string> Reads() {
    std::vector<std::string> reads;
    for (const std::string& call : comm_->Calls()) {
      if (call.rfind("ReadFile", 0) == 0) reads.push_back(call);
    }
    return reads;
  }
};

TEST_F(Reply, TheKeysBecomeTheRulesOfTheRead) {
  // Each end lists the terminator bytes, the gap allowed between bytes and the total wait in
  // milliseconds. For example wait=0x3E8, until=0d 0a and max=16 give ReadFile(16) with CR LF, 0
  // and 1000. Out-of-range numbers move to the nearest bound, so wait=60001 becomes 60000 and
  // max=0 becomes 1, while max=many is no number and gives the default 4096.
  const struct {
    std::string lines;
    std::vector<std::string> reads;
    std::vector<ReadEnd> ends;
  } cases[] = {
      {"", {}, {}},
      {"[Reply]\nwait=0\nuntil=0d\n", {}, {}},
      {"[Reply]\nwait=-5\n", {}, {}},
      {"[Reply]\nwait=1000\n", {"ReadFile(4096)"}, {{"", 0, 1000}}},
      {"[Reply]\nwait=0x3E8\nuntil=0d 0a\nmax=16\n", {"ReadFile(16)"}, {{"\r\n", 0, 1000}}},
      {"[Reply]\nwait=$7530\nuntil=0D,0A,\n", {"ReadFile(4096)"}, {{"\r\n", 0, 30000}}},
      {"[Reply]\nwait=60001\nmax=0\n", {"ReadFile(1)"}, {{"", 0, 60000}}},
      {"[Reply]\nwait=2147483647\nmax=-3\n", {"ReadFile(1)"}, {{"", 0, 60000}}},
      {"[Reply]\nwait=500\nmax=65537\n", {"ReadFile(65536)"}, {{"", 0, 500}}},
      {"[Reply]\nwait=500\nmax=65536\n", {"ReadFile(65536)"}, {{"", 0, 500}}},
      {"[Reply]\nwait=500\nmax=many\n", {"ReadFile(4096)"}, {{"", 0, 500}}},
      {"readinterval=50\n[Reply]\nwait=500\nuntil=03\n", {"ReadFile(4096)"}, {{"\x03", 50, 500}}},
      {"readinterval=-1\n[Reply]\nwait=500\n", {"ReadFile(4096)"}, {{"", 0, 500}}},
  };
  for (const auto& c : cases) {
    Fresh();
    Settings(c.lines);
    // No answer is queued, so the page is the same in every case and only the recorded calls tell
    // the cases apart.
    EXPECT_EQ(Post("zentakcommtext=PWR%3F%0D"), "<p>Send Com Success</p><pre></pre><p></p>\r\n") << c.lines;
    EXPECT_EQ(Reads(), c.reads) << c.lines;
    EXPECT_EQ(comm_->ReadEnds(), c.ends) << c.lines;
    End();
  }
}

TEST_F(Reply, TheAnswerComesWithTheLinesUpAndShowsAsTextAndHex) {
  Settings("[Reply]\nwait=1000\nuntil=0d\n");
  // The read ends at the CR that until=0d names, so "rest" must not reach the page.
  comm_->PushReceived("<PWR=01>\rrest");
  EXPECT_EQ(Post("zentakcommtext=PWR%3F%0D"),
            "<p>Send Com Success</p><pre>&lt;PWR=01&gt;\r</pre><p>3C 50 57 52 3D 30 31 3E 0D</p>\r\n");
  // The module holds the raw bytes; escaping happens only for the page, and the hex is made from
  // the raw form, hence 3C for "<".
  EXPECT_EQ(Module().Result.answer, "<PWR=01>\r");
  // The five bytes are PWR? and the CR decoded from %0D.
  EXPECT_LT(CallIndex("WriteFile(5)"), CallIndex("ReadFile(4096)"));
  EXPECT_LT(CallIndex("ReadFile(4096)"), CallIndex("EscapeCommFunction(6)")) << "DTR still up while reading";
  EXPECT_LT(CallIndex("EscapeCommFunction(6)"), CallIndex("CloseHandle"));
  ASSERT_EQ(log_.beeps.size(), 1u);
  EXPECT_EQ(log_.beeps[0].type, platform::MB_ICONINFORMATION);
}

TEST_F(Reply, NothingIsReadWhenNoCommandWentOut) {
  Settings("[Reply]\nwait=1000\n");
  // Bytes are waiting, so a read made by mistake would have something to show.
  comm_->PushReceived("unasked");
  comm_->ScriptWrite({testsupport::WriteStart::kPending, 0, testsupport::WriteWait::kTimeout, false, 0});
  EXPECT_EQ(Post("zentakcommtext=ABC"), "<p>COM Port Error</p><pre></pre><p></p>\r\n");
  EXPECT_TRUE(Reads().empty());
  End();

  Fresh();
  EXPECT_EQ(Post("zentakcommtext="), "<p>COM Port Error</p><pre></pre><p></p>\r\n");
  EXPECT_TRUE(Reads().empty()) << "an empty payload sends nothing";
}

TEST_F(Reply, ALineThatFailsWhileReadingStillSaysTheCommandWentOut) {
  Settings("[Reply]\nwait=1000\nuntil=0d\n");
  comm_->PushReceived("PW");
  comm_->FailOn("ReadFile", "cannot read /dev/ttyS6: Input/output error");
  EXPECT_EQ(Post("zentakcommtext=PWR%3F%0D"), "<p>Send Com Success</p><pre>PW</pre><p>50 57</p>\r\n");
  // The port must be closed even after a failed read.
  EXPECT_LT(CallIndex("CloseHandle"), comm_->Calls().size());
  // The read's error is logged first, then the success of the send, which the failed read does not
  // revoke.
  ASSERT_EQ(log_.beeps.size(), 2u);
  EXPECT_EQ(log_.beeps[0].type, platform::MB_ICONERROR);
  EXPECT_EQ(log_.beeps[0].what, "cannot read /dev/ttyS6: Input/output error");
  EXPECT_EQ(log_.beeps[1].type, platform::MB_ICONINFORMATION);
}

}  // namespace
