// The gateway's work with the serial layer's recording double: which bytes go
// out for which form, what the page says, what goes to the error log and
// when, and the order of the modem lines around the write.
#include "tests/uMain/gateway.h"

namespace {

using namespace testsupport;
using testsupport::RecordingComm;

// Runs whole requests through the fixture's Request and Post, then compares the page text they
// return with what the doubles recorded: the writes and calls of the serial layer and the beeps of
// the log. Request replaces its input but leaves earlier records in place, so a test with several
// requests calls Fresh in between to start from empty records. End destroys the module while the
// serial double it was given still exists; some checks wait until after it, others have to hold
// before it.
TEST_F(Gateway, FormFieldsBecomeTheBytesOnTheLine) {
  const std::string kilobyte(1024, 'k'), large(3000, 'L');
  struct Case {
    std::string body;
    Bytes sent;
  };
  // A plus sign decodes to a space and %2C to a comma, so 1b+40,+02 reads as the list "1b 40, 02"
  // and gives 1B 40 02. When hf_on comes twice the first value counts: 1 and then 0 still sends
  // the 03 footer.
  const Case cases[] = {
      {"zentakcommtext=ABC", B("ABC")},
      {"hf_on=1&hex_head=02&zentakcommtext=ABC&hex_foot=03", {0x02, 'A', 'B', 'C', 0x03}},
      {"hf_on=1&hex_head=02&hex_foot=03", {0x02, 0x03}},
      {"hf_on=1&hex_head=1b+40,+02&zentakcommtext=x&hex_foot=0d%2C0a", {0x1b, 0x40, 0x02, 'x', 0x0d, 0x0a}},
      {"HF_ON=1&hex_head=02&zentakcommtext=A", {0x02, 'A'}},
      {"hf_on=1&hf_on=0&hex_foot=03&zentakcommtext=A", {'A', 0x03}},
      // Anything but exactly "1" is the plain command: the lists are ignored.
      {"hf_on=0&hex_head=02&zentakcommtext=ABC", B("ABC")},
      {"hf_on=on&hex_head=02&zentakcommtext=ABC", B("ABC")},
      {"hf_on=+1&hex_head=02&zentakcommtext=ABC", B("ABC")},
      {"hf_on=1+&hex_head=02&zentakcommtext=ABC", B("ABC")},
      {"hf_on=&hex_head=02&zentakcommtext=ABC", B("ABC")},
      // Zero bytes are bytes like any other.
      {"hf_on=1&hex_head=00,02&zentakcommtext=A%00B&hex_foot=00", {0, 2, 'A', 0, 'B', 0}},
      {"zentakcommtext=" + kilobyte, B(kilobyte)},
      {"zentakcommtext=" + large, B(large)},
  };
  for (const auto& c : cases) {
    Fresh();
    EXPECT_EQ(Post(c.body), "<p>Send Com Success</p>\r\n") << c.body;
    // The expected list has exactly one element, so even the 3000-byte text has to leave in a
    // single write.
    EXPECT_EQ(comm_->Writes(), std::vector<Bytes>{c.sent}) << c.body;
    End();
  }
}

TEST_F(Gateway, GetReadsTheQueryStringOtherMethodsTheBody) {
  // Query and body carry different texts, so the bytes sent show which of the two was read.
  Request("GET", "zentakcommtext=query", "zentakcommtext=body");
  EXPECT_EQ(comm_->Writes(), std::vector<Bytes>{B("query")});
  End();
  Fresh();
  // The text is now in the query alone, which a POST ignores, so there is nothing to send.
  EXPECT_EQ(Request("POST", "zentakcommtext=query", ""), "<p>COM Port Error</p>\r\n");
  EXPECT_TRUE(comm_->Writes().empty());
}

TEST_F(Gateway, LinesRiseBeforeTheWriteAndFallBeforeTheClose) {
  Post("zentakcommtext=ABC");
  // CallIndex gives the position of the first matching call, or the number of calls when there is
  // none. The lookups run without End, so the close has to come from the request itself and not
  // from the module's destruction. WriteFile(3) stands for the three bytes of ABC.
  const std::size_t dtr_up = CallIndex("EscapeCommFunction(5)"), rts_up = CallIndex("EscapeCommFunction(3)"),
                    write = CallIndex("WriteFile(3)"), dtr_down = CallIndex("EscapeCommFunction(6)"),
                    rts_down = CallIndex("EscapeCommFunction(4)"), close = CallIndex("CloseHandle");
  EXPECT_LT(dtr_up, rts_up);
  EXPECT_LT(rts_up, write);
  EXPECT_LT(write, dtr_down);
  EXPECT_LT(dtr_down, rts_down);
  EXPECT_LT(rts_down, close);
  // Without this check a missing CloseHandle would pass, since its index would equal the number of
  // calls and still lie above rts_down.
  EXPECT_LT(close, comm_->Calls().size());
  ASSERT_EQ(log_.beeps.size(), 1u);
  EXPECT_EQ(log_.beeps[0].type, platform::MB_ICONINFORMATION);
}

TEST_F(Gateway, NothingToSendTouchesNoPortAndSaysSo) {
  const std::pair<std::string, std::string> cases[] = {
      {"POST", "zentakcommtext="},
      {"POST", "hf_on=1&hex_head=&hex_foot="},
      {"GET", ""},  // a bare GET: a crawler, a link preview
      {"POST", ""},
  };
  for (const auto& [method, fields] : cases) {
    Fresh();
    // The same fields go in as query and as body, so the method cannot find a text in the source
    // it reads.
    EXPECT_EQ(Request(method, fields, fields), "<p>COM Port Error</p>\r\n") << method << " " << fields;
    End();
    // Checked after End, so that calls made while the module is destroyed would count too.
    EXPECT_TRUE(comm_->Calls().empty()) << method << " " << fields;
    ASSERT_EQ(log_.beeps.size(), 1u);
    EXPECT_EQ(log_.beeps[0].type, platform::MB_ICONERROR);
    EXPECT_EQ(log_.beeps[0].what, "nothing to send");
  }
}

TEST_F(Gateway, PortThatCannotBeOpenedLogsTheReason) {
  comm_->FailOn("CreateFile", "cannot open /dev/ttyS6: Device or resource busy");
  EXPECT_EQ(Post("zentakcommtext=ABC"), "<p>COM Port Error</p>\r\n");
  EXPECT_TRUE(comm_->Writes().empty());
  ASSERT_EQ(log_.beeps.size(), 1u);
  EXPECT_EQ(log_.beeps[0].type, platform::MB_ICONERROR);
  EXPECT_NE(log_.beeps[0].what.find("Device or resource busy"), std::string::npos) << log_.beeps[0].what;
}

TEST_F(Gateway, AWriteThatFailsIsNoSuccess) {
  const RecordingComm::WriteScript scripts[] = {
      {testsupport::WriteStart::kPending, 0, testsupport::WriteWait::kTimeout, false, 0},  // timed out
      {testsupport::WriteStart::kPending, 1, testsupport::WriteWait::kSignalled, true, 1},  // cut short
      {testsupport::WriteStart::kFailed, 0, testsupport::WriteWait::kFailed, false, 0},     // refused
  };
  for (const auto& script : scripts) {
    Fresh();
    // The script belongs to the double that Fresh has just made; set before Fresh, it would be
    // lost with the old one.
    comm_->ScriptWrite(script);
    EXPECT_EQ(Post("zentakcommtext=ABC"), "<p>COM Port Error</p>\r\n");
    EXPECT_LT(CallIndex("CloseHandle"), comm_->Calls().size());  // closed all the same
    ASSERT_EQ(log_.beeps.size(), 1u);
    EXPECT_EQ(log_.beeps[0].type, platform::MB_ICONERROR);
    EXPECT_FALSE(log_.beeps[0].what.empty());
    End();
  }
}

TEST_F(Gateway, MissingTemplateTouchesNoPortAndLogsNothing) {
  dir_.Remove("corvane.html");
  // The page names the full path it looked for, in quotes, and takes the place of the whole
  // template output.
  EXPECT_EQ(Post("zentakcommtext=ABC"), "File Not Found<BR>\"" + (dir_ / "corvane.html") + "\"");
  EXPECT_TRUE(comm_->Calls().empty());
  EXPECT_TRUE(log_.beeps.empty());
}

}  // namespace
