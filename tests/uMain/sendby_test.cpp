// [Access] SendBy=post: a command that comes by any other method than a
// form's POST is refused with 403 before the port is touched; a request
// that sends nothing answers as ever; an unknown value is a settings error.
#include "cgi/errorpages.h"
#include "tests/uMain/gateway.h"
#include "uMain/page.h"

namespace {

using namespace testsupport;

class SendBy : public Gateway {};

TEST_F(SendBy, MethodsSettingsAndWhetherTheRequestSends) {
  const std::string forms[] = {"zentakcommtext=A", "hf_on=1&hex_foot=0d", "", "zentakcommtext="};
  const std::string settings[] = {"", "SendBy=any\n", "SendBy=post\n", "SendBy = \tPost \n"};
  for (const std::string method : {"GET", "HEAD", "POST", "PUT"}) {
    for (const std::string& access : settings) {
      for (const std::string& form : forms) {
        Fresh();
        dir_.Write("corvane.txt", "[RS232C]\nportname=COM7\n[Access]\n" + access);
        // A GET's command is in its query string, every other method's in
        // its body.
        Request(method, method == "GET" ? form : "", method == "GET" ? "" : form);
        End();
        const bool sends = form.starts_with("zentakcommtext=A") || form.starts_with("hf_on=1");
        const bool post_only = access.find("ost") != std::string::npos;
        const bool refused = sends && post_only && method != "POST";
        const std::string what = method + " | " + access + " | " + form;
        EXPECT_EQ(comm_->Writes().size(), sends && !refused ? 1u : 0u) << what;
        if (refused) {
          EXPECT_TRUE(comm_->Calls().empty()) << what;
          EXPECT_EQ(io_.Output().rfind("Status: 403 Forbidden\r\n", 0), 0u) << what;
          EXPECT_TRUE(io_.Output().ends_with(page::kPostOnly)) << what;
          ASSERT_EQ(log_.beeps.size(), 1u) << what;
          EXPECT_EQ(log_.beeps[0].what, "refused a send by " + method + ": [Access] SendBy is post");
        } else {
          EXPECT_EQ(io_.Output().rfind("Status: 200 OK\r\n", 0), 0u) << what;
        }
      }
    }
  }
}

TEST_F(SendBy, ARefusedSendSaysWhyInJson) {
  dir_.Write("corvane.txt", "[RS232C]\nportname=COM7\n[Access]\nSendBy=post\n");
  headers_ = {{"HTTP_ACCEPT", "application/json"}};
  EXPECT_EQ(Request("GET", "zentakcommtext=RESET", ""),
            R"({"ok":false,"status":"COM Port Error","reason":"refused a send by GET: [Access] SendBy is post",)"
            R"("port":"/dev/ttyS6 9600 8N1","sent":"","answer":"","answer_text":""})");
  EXPECT_EQ(io_.Output().rfind("Status: 403 Forbidden\r\n", 0), 0u);
  EXPECT_TRUE(comm_->Calls().empty());
}

// Whatever the request, the file is refused before anything is sent and is
// not written back.
TEST_F(SendBy, AnUnknownValueIsASettingsError) {
  for (const std::string value : {"psot", "get", "post get"}) {
    Fresh();
    const std::string file = "[RS232C]\nportname=COM7\n[Access]\nSendBy=" + value + "\n";
    dir_.Write("corvane.txt", file);
    for (const std::string method : {"POST", "GET"}) {
      io_.writes.clear();
      Request(method, "", "zentakcommtext=A");
      End();
      const auto reply = cgi::MakeServerErrorReply(
          "EIniFileException", (dir_ / "corvane.txt") + " has SendBy=" + value + " in [Access], not one of: any, post");
      EXPECT_EQ(io_.Output(), reply.header + reply.body) << value;
    }
    EXPECT_TRUE(comm_->Calls().empty()) << value;
    EXPECT_EQ(dir_.Read("corvane.txt"), file) << value;
  }
}

}  // namespace
