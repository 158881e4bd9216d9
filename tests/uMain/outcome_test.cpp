// What the page says of a send beyond its status: why it failed, the bytes
// that went out, and the device with its line settings.
#include <functional>

#include "platform/serial/comm.h"
#include "tests/uMain/gateway.h"
#include "uMain/page.h"

namespace {

using namespace testsupport;

const std::string kOutcomeTemplate =
    "<s><!#SENDMSG></s><e><!#ERRMSG></e><h><!#SENDHEX></h><p><!#PORTINFO></p><a><!#RECVMSG></a>";

class Outcome : public Gateway {
 protected:
  void SetUp() override {
    Gateway::SetUp();
    dir_.Write("corvane.html", kOutcomeTemplate);
  }
  std::string ErrorLine() const {
    for (const auto& beep : log_.beeps) {
      if (beep.type == platform::MB_ICONERROR) return beep.what;
    }
    return "";
  }
};

// One row for each way a send can end: the reason on the page is the error
// log's line, word for word.
TEST_F(Outcome, TheReasonIsTheLogLineAndTheBytesAreWhatWentOut) {
  struct Case {
    const char* what;
    std::string settings;
    std::function<void(RecordingComm&)> script;
    std::string form;
    std::string status, reason, sent, answer;
  };
  const std::string port = "[RS232C]\nportname=COM7\n";
  const Case cases[] = {
      {"sent", port, [](RecordingComm&) {}, "hf_on=1&hex_head=02&zentakcommtext=AB&hex_foot=0d",
       "Send Com Success", "", "02 41 42 0D", ""},
      {"nothing to send", port, [](RecordingComm&) {}, "zentakcommtext=", "COM Port Error", "nothing to send", "",
       ""},
      {"the port cannot be opened", port,
       [](RecordingComm& c) { c.FailOn("CreateFile", "cannot open /dev/ttyS6: No such file or directory"); },
       "zentakcommtext=AB", "COM Port Error", "cannot open /dev/ttyS6: No such file or directory", "", ""},
      {"the port is held", port,
       [](RecordingComm& c) { c.FailOn("CreateFile", "/dev/ttyS6 is held by another process"); },
       "zentakcommtext=AB", "COM Port Error", "/dev/ttyS6 is held by another process", "", ""},
      {"the write times out", port,
       [](RecordingComm& c) {
         c.ScriptWrite({testsupport::WriteStart::kPending, 0, testsupport::WriteWait::kTimeout, false, 0});
       },
       "zentakcommtext=AB", "COM Port Error", "write to /dev/ttyS6 timed out after 30000 ms: 0 of 2 bytes went out",
       "", ""},
      {"the line takes part of it, holds some and fails", port,
       [](RecordingComm& c) {
         c.ScriptWrite({testsupport::WriteStart::kPending, 3, testsupport::WriteWait::kFailed, false, 0, 1});
       },
       "zentakcommtext=ABCD", "COM Port Error", "the wait for the write failed: 2 of 4 bytes went out", "41 42", ""},
      {"the answer cannot be read", port + "[Reply]\nwait=1000\n",
       [](RecordingComm& c) {
         c.PushReceived("O");
         c.FailOn("ReadFile", "cannot read /dev/ttyS6: Input/output error");
       },
       "zentakcommtext=AB", "Send Com Success", "cannot read /dev/ttyS6: Input/output error", "41 42", "O"},
  };
  for (const Case& c : cases) {
    Fresh();
    dir_.Write("corvane.txt", c.settings);
    c.script(*comm_);
    EXPECT_EQ(Post(c.form), "<s>" + c.status + "</s><e>" + c.reason + "</e><h>" + c.sent +
                                "</h><p>/dev/ttyS6 9600 8N1</p><a>" + c.answer + "</a>\r\n")
        << c.what;
    EXPECT_EQ(ErrorLine(), c.reason) << c.what;
    End();
  }
}

// A port name holds whatever the settings file gives it; the reason names
// it too. Both show as text, and neither can make a marker of the page.
TEST_F(Outcome, ThePortAndTheReasonShowAsTextWhateverBytesTheyHold) {
  std::string odd = "/dev/<!#SENDMSG>&\"'";
  for (int b = 1; b < 256; ++b) {
    if (b != '\n' && b != '\r') odd += static_cast<char>(b);
  }
  dir_.Write("corvane.txt", "[RS232C]\nportname=" + odd + "\nparitymode=odd\nstopbit=2\ncharbit=7\nbps=300\n");
  comm_->FailOn("CreateFile", "cannot open " + odd + ": No such file or directory");
  EXPECT_EQ(Post("zentakcommtext=AB"), "<s>COM Port Error</s><e>" +
                                           page::ShowText("cannot open " + odd + ": No such file or directory") +
                                           "</e><h></h><p>" + page::ShowText(odd + " 300 7O2") + "</p><a></a>\r\n");
  EXPECT_EQ(page::ShowText(odd).find('<'), std::string::npos);
}

// The form as it was sent, and the outcome's class: a page after a plain
// post keeps the fields for a resend and colours the outcome without script.
TEST_F(Outcome, TheFormAsSentAndTheOutcomesClass) {
  dir_.Write("corvane.html",
             "<input value='<!#SENDTEXT>'><h><!#HEXHEAD></h><f><!#HEXFOOT></f><c <!#FRAMED>><o class=\"<!#OUTCOME>\">");
  struct Case {
    std::string form;
    bool fails;
    std::string page;
  };
  const Case cases[] = {
      {"hf_on=1&hex_head=02&zentakcommtext=P%27ON%22%3C%26&hex_foot=0d+0a", false,
       "<input value='P&#39;ON&quot;&lt;&amp;'><h>02</h><f>0d 0a</f><c checked><o class=\"sent\">"},
      {"zentakcommtext=PWR%3F&hex_head=02", true,
       "<input value='PWR?'><h>02</h><f></f><c ><o class=\"failed\">"},
      {"zentakcommtext=", false, "<input value=''><h></h><f></f><c ><o class=\"failed\">"},
      // Markers in the fields stay text.
      {"zentakcommtext=%3C!%23OUTCOME%3E", false,
       "<input value='&lt;!#OUTCOME&gt;'><h></h><f></f><c ><o class=\"sent\">"},
  };
  for (const auto& c : cases) {
    Fresh();
    if (c.fails) comm_->FailOn("CreateFile", "cannot open /dev/ttyS6: No such file or directory");
    EXPECT_EQ(Post(c.form), c.page + "\r\n") << c.form;
    End();
  }
}

// A template without the new markers gets the same bytes as ever, and the
// command is not copied for a page that does not show it.
TEST_F(Outcome, ATemplateWithoutTheMarkersIsAsBefore) {
  dir_.Write("corvane.html", "<p><!#SENDMSG></p><!#ERRMS><!#sendhex>");
  EXPECT_EQ(Post("zentakcommtext=AB"), "<p>Send Com Success</p><!#ERRMS><!#sendhex>\r\n");
  EXPECT_EQ(Module().Result.sent, "");
}

}  // namespace
