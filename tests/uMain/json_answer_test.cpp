// The answer for programs: who gets it, the status that says what happened,
// and the one object that says the rest.
#include <functional>

#include "platform/serial/comm.h"
#include "tests/uMain/gateway.h"

namespace {

using namespace testsupport;

// Checks the JSON answer byte for byte: its status and headers, and an object whose key order is
// fixed. A test sets the settings file, the serial double and the request headers first, then
// calls Ask, which runs the fixture's Request and returns everything written, headers included.
// Head and Body split that answer at its first blank line, and Object builds the text the body has
// to equal. In the tables Fresh has to come before a row's script, because it replaces the serial
// double.
constexpr char kJsonType[] = "Content-Type: application/json; charset=utf-8\r\n";

class JsonAnswer : public Gateway {
 protected:
  // The whole answer of one request.
  std::string Ask(const std::string& method, const std::string& query, const std::string& body) {
    // Request's own result starts after the Content: line and so lacks the status and headers; it
    // is dropped in favour of the recorded output.
    Request(method, query, body);
    return io_.Output();
  }
  // The 4 skips the two line ends that close the headers. Head keeps them, so that its last header
  // still ends in a line end and can be searched for as a whole line.
  static std::string Body(const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); }
  static std::string Head(const std::string& answer) { return answer.substr(0, answer.find("\r\n\r\n") + 4); }
  // Values go in without escaping, so a caller passes them as they appear in JSON: a received CR
  // LF is written as the four characters \r\n. The ok flag also picks the status text.
  static std::string Object(bool ok, const std::string& reason, const std::string& port, const std::string& sent,
                            const std::string& answer, const std::string& answer_text) {
    return std::string("{\"ok\":") + (ok ? "true" : "false") + ",\"status\":\"" +
           (ok ? "Send Com Success" : "COM Port Error") + "\",\"reason\":\"" + reason + "\",\"port\":\"" + port +
           "\",\"sent\":\"" + sent + "\",\"answer\":\"" + answer + "\",\"answer_text\":\"" + answer_text + "\"}";
  }
};

// What the port field shows for portname=COM7 with no other serial settings: the device number is
// one lower than the COM number, and 9600 8N1 applies when the file names no speed or format.
const std::string kPort = "/dev/ttyS6 9600 8N1";

// The first request of a site: the pages' headers, the JSON type, and the
// device's answer both as the exact bytes and as text.
TEST_F(JsonAnswer, ASendAndItsAnswer) {
  // The Reply section makes the request read an answer after its write. The received OK CR LF ends
  // with the 0D 0A named by until.
  dir_.Write("corvane.txt", "[RS232C]\nportname=COM7\n[Reply]\nwait=1000\nuntil=0D 0A\n");
  comm_->PushReceived("OK\r\n");
  headers_ = {{"HTTP_ACCEPT", "application/json"}};
  // H is 48 in hex, so header, text and footer make 02 48 0D; the answer lists them in upper case
  // although the form wrote 0d.
  const std::string answer = Ask("POST", "", "hf_on=1&hex_head=02&zentakcommtext=H&hex_foot=0d");
  const std::string body = Object(true, "", kPort, "02 48 0D", "4F 4B 0D 0A", "OK\\r\\n");
  EXPECT_EQ(answer, "Status: 200 OK\r\nPragma: no-cache\r\nCache-Control: no-cache\r\nX-Frame-Options: DENY\r\n"
                    "Content-Security-Policy: frame-ancestors 'none'\r\n" + std::string(kJsonType) +
                    "Content-Length: " + std::to_string(body.size()) + "\r\nContent:\r\n\r\n" + body);
  ASSERT_EQ(comm_->Writes().size(), 1u);
  // The hex escape ends at H, which is no hex digit, so the literal is the three bytes 02 48 0D.
  EXPECT_EQ(comm_->Writes()[0], B("\x02H\r"));
}

// One row for each status a program can get.
TEST_F(JsonAnswer, EachOutcomeHasItsStatus) {
  // The script prepares the serial double before the request. The form leaves out how JSON is
  // asked for when the row has no Accept header, as the loop adds the format field then.
  struct Case {
    const char* what;
    std::string settings;
    std::function<void(RecordingComm&)> script;
    std::map<std::string, std::string> headers;
    std::string form;
    std::string status, body;
    bool retry_after;
  };
  const std::string port = "[RS232C]\nportname=COM7\n";
  const std::string cannot_open = "cannot open /dev/ttyS6: No such file or directory";
  const auto none = [](RecordingComm&) {};
  // The position in the malformed form counts from 1: zentakcommtext is 14 characters, the equals
  // sign is the 15th and the percent sign the 16th. Such a form is answered with an empty port,
  // while an empty text already reports the port's settings.
  const Case cases[] = {
      {"sent", port, none, {}, "zentakcommtext=AB", "200 OK", Object(true, "", kPort, "41 42", "", ""), false},
      {"nothing to send", port, none, {}, "zentakcommtext=", "400 Bad Request",
       Object(false, "nothing to send", kPort, "", "", ""), false},
      {"a malformed form, asked for by Accept", port, none, {{"HTTP_ACCEPT", "application/json"}},
       "zentakcommtext=%G1", "400 Bad Request",
       Object(false, "URL 表記エンコードでは許されない文字 (%G1)：位置 - 16", "", "", "", ""), false},
      {"a malformed form, asked for by its format field", port, none, {}, "zentakcommtext=%G1&format=json",
       "400 Bad Request", Object(false, "URL 表記エンコードでは許されない文字 (%G1)：位置 - 16", "", "", "", ""),
       false},
      {"refused", port, none, {{"HTTP_SEC_FETCH_SITE", "cross-site"}, {"HTTP_ORIGIN", "https://evil.example"}},
       "zentakcommtext=AB", "403 Forbidden",
       Object(false, "refused a cross-site request: Sec-Fetch-Site is cross-site, Origin https://evil.example", kPort,
              "", "", ""),
       false},
      {"held", port, [](RecordingComm& c) { c.HoldElsewhere(); }, {}, "zentakcommtext=AB",
       "503 Service Unavailable", Object(false, "/dev/ttyS6 is held by another process", kPort, "", "", ""), true},
      {"cannot open", port, [&](RecordingComm& c) { c.FailOn("CreateFile", cannot_open); }, {}, "zentakcommtext=AB",
       "502 Bad Gateway", Object(false, cannot_open, kPort, "", "", ""), false},
      {"settings the driver refuses", port,
       [](RecordingComm& c) { c.FailOn("SetCommState", "/dev/ttyS6 cannot take 9600 8N1"); }, {},
       "zentakcommtext=AB", "502 Bad Gateway", Object(false, "/dev/ttyS6 cannot take 9600 8N1", kPort, "", "", ""),
       false},
      {"write time-out", port,
       [](RecordingComm& c) {
         // One of the two bytes went out before the time-out, so sent shows 41 alone and not the
         // 41 42 that was asked for.
         c.ScriptWrite({testsupport::WriteStart::kPending, 1, testsupport::WriteWait::kTimeout, false, 0});
       },
       {}, "zentakcommtext=AB", "502 Bad Gateway",
       Object(false, "write to /dev/ttyS6 timed out after 30000 ms: 1 of 2 bytes went out", kPort, "41", "", ""),
       false},
      {"the answer cannot be read: still sent", port + "[Reply]\nwait=1000\n",
       [](RecordingComm& c) {
         // FF cannot occur in UTF-8, so the text shows the replacement character, bytes EF BF BD,
         // while the hex list keeps FF. The failed read fills in the reason but leaves ok true,
         // because the write had succeeded.
         c.PushReceived("O\xff");
         c.FailOn("ReadFile", "cannot read /dev/ttyS6: Input/output error");
       },
       {}, "zentakcommtext=AB", "200 OK",
       Object(true, "cannot read /dev/ttyS6: Input/output error", kPort, "41 42", "4F FF", "O\xef\xbf\xbd"), false},
  };
  for (const Case& c : cases) {
    Fresh();
    // Written anew for each row, so that the Reply section of one row cannot reach another.
    dir_.Write("corvane.txt", c.settings);
    c.script(*comm_);
    headers_ = c.headers;
    // A row with an Accept header has to get JSON through that header, so its form stays as it is;
    // the others ask by the field.
    const bool by_field = c.headers.count("HTTP_ACCEPT") == 0;
    const std::string answer = Ask("POST", "", by_field ? c.form + "&format=json" : c.form);
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "Status: " + c.status) << c.what;
    EXPECT_NE(Head(answer).find(kJsonType), std::string::npos) << c.what;
    // Compares two truth values, so the header must be present for the held port and absent from
    // the other rows.
    EXPECT_EQ(Head(answer).find("Retry-After: 1\r\n") != std::string::npos, c.retry_after) << c.what;
    EXPECT_EQ(Body(answer), c.body) << c.what;
    End();
  }
}

// The template is the page's alone: a program's send does not need it.
TEST_F(JsonAnswer, NeverReadsTheTemplate) {
  dir_.Remove("corvane.html");
  // A GET takes both the text and the format field from the query.
  EXPECT_EQ(Body(Ask("GET", "zentakcommtext=AB&format=json", "")), Object(true, "", kPort, "41 42", "", ""));
  EXPECT_EQ(comm_->Writes().size(), 1u);
}

// A settings file the program cannot use ends the request before anything
// is sent; a program that asked still gets an object to read.
TEST_F(JsonAnswer, ASettingsFileWithoutAPortIsAServerError) {
  // The section is there but lacks portname. The object's port is empty as well, since no port
  // could be determined.
  dir_.Write("corvane.txt", "[RS232C]\nbps=9600\n");
  headers_ = {{"HTTP_ACCEPT", "application/json"}};
  const std::string answer = Ask("POST", "", "zentakcommtext=AB");
  const std::string body = Object(false, "/srv/cgi-bin/corvane.txt has no portname in [RS232C]", "", "", "", "");
  // This answer has neither the two framing headers nor the Content: line that a normal answer
  // carries.
  EXPECT_EQ(answer, "Status: 500 Internal Server Error\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n" +
                        std::string(kJsonType) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                        body);
  EXPECT_TRUE(comm_->Calls().empty());
}

// Who gets which answer: the field for a form's own method, or an Accept
// that ranks JSON first; a browser's navigation gets the page as ever.
TEST_F(JsonAnswer, AskedForByTheFormatFieldOrTheAcceptHeader) {
  const std::string browser =
      "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8,"
      "application/signed-exchange;v=b3;q=0.7";
  // A type without q counts as 1, so JSON wins over text/html;q=0.5 but loses at q=0.9 against a
  // plain text/html. The format value is compared by case: JSON in capitals gets the page.
  const struct {
    std::string method, query, body, accept;
    bool json;
  } cases[] = {
      {"POST", "", "zentakcommtext=AB&format=json", "", true},
      {"GET", "format=json&zentakcommtext=AB", "", "", true},
      {"POST", "", "zentakcommtext=AB", "application/json", true},
      {"POST", "", "zentakcommtext=AB", "text/html;q=0.5, application/json", true},
      {"POST", "", "zentakcommtext=AB", browser, false},
      {"POST", "", "zentakcommtext=AB", "*/*", false},
      {"POST", "", "zentakcommtext=AB", "text/html,application/json;q=0.9", false},
      {"POST", "", "zentakcommtext=AB&format=JSON", "", false},
      {"POST", "format=json", "zentakcommtext=AB", "", false},  // a POST's fields are in its body
      {"GET", "zentakcommtext=AB", "format=json", "", false},
  };
  for (const auto& c : cases) {
    Fresh();
    headers_ = {{"HTTP_ACCEPT", c.accept}};
    const std::string answer = Ask(c.method, c.query, c.body);
    EXPECT_EQ(Head(answer).find(kJsonType) != std::string::npos, c.json) << c.method << " " << c.query << c.body
                                                                           << " Accept: " << c.accept;
    // The text AB goes out in all these rows; the choice changes only how the success is reported.
    EXPECT_EQ(Body(answer), c.json ? Object(true, "", kPort, "41 42", "", "") : "<p>Send Com Success</p>\r\n");
    End();
  }
}

}  // namespace
