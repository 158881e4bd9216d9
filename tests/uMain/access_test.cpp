// Requests sent on behalf of a page from elsewhere: refused with the 403 page
// before anything of the request is read or the port is touched; the
// [Access] settings that let them through, and that they are never written
// back.
#include "platform/profile/inifile.h"
#include "tests/uMain/gateway.h"
#include "uMain/page.h"

namespace {

using namespace testsupport;

const std::string kForbidden(page::kForbidden);

std::string ForbiddenResponse() {
  return "Status: 403 Forbidden\r\nPragma: no-cache\r\nCache-Control: no-cache\r\nContent-Type: text/html\r\n"
         "Content-Length: " +
         std::to_string(kForbidden.size()) + "\r\nContent:\r\n\r\n" + kForbidden;
}

class Access : public Gateway {};

TEST_F(Access, CrossSiteRequestsGetThe403PageAndTouchNothing) {
  using Headers = std::map<std::string, std::string>;
  const std::pair<Headers, std::string> cases[] = {
      {{{"HTTP_SEC_FETCH_SITE", "cross-site"}}, "Sec-Fetch-Site is cross-site, no Origin"},
      {{{"HTTP_SEC_FETCH_SITE", "same-site"}, {"HTTP_ORIGIN", "http://b.gw"}, {"HTTP_HOST", "gw"}},
       "Sec-Fetch-Site is same-site, Origin http://b.gw"},
      {{{"HTTP_ORIGIN", "null"}, {"HTTP_HOST", "gw"}}, "Origin is null"},
      {{{"HTTP_ORIGIN", "http://evil\n"}, {"HTTP_HOST", "gw"}}, "Origin http://evil\\x0a is not Host gw"},
      // The Host header, never HOST from the server's own environment.
      {{{"HTTP_ORIGIN", "http://gw"}, {"HOST", "gw"}}, "Origin http://gw is not Host (empty)"},
  };
  // A malformed escape and a missing template change nothing: neither is
  // looked at.
  for (const bool template_there : {true, false}) {
    if (!template_there) std::filesystem::remove(dir_ / "corvane.html");
    for (const auto& [headers, reason] : cases) {
      Fresh();
      headers_ = headers;
      for (const std::string method : {"POST", "GET"}) {
        Request(method, "zentakcommtext=%zz", "zentakcommtext=%zz");
        EXPECT_EQ(io_.Output(), ForbiddenResponse()) << reason;
        io_.writes.clear();
        End();
      }
      EXPECT_TRUE(comm_->Calls().empty()) << reason;
      ASSERT_EQ(sounds_.beeps.size(), 2u) << reason;
      EXPECT_EQ(sounds_.beeps[0].type, platform::MB_ICONERROR);
      EXPECT_EQ(sounds_.beeps[0].what, "refused a cross-site request: " + reason);
    }
  }
}

TEST_F(Access, RequestsFromTheGatewaysOwnPagesAndFromScriptsSend) {
  using Headers = std::map<std::string, std::string>;
  const Headers cases[] = {
      {},
      {{"HTTP_SEC_FETCH_SITE", "same-origin"}, {"HTTP_ORIGIN", "http://gw:8080"}, {"HTTP_HOST", "gw:8080"}},
      {{"HTTP_SEC_FETCH_SITE", "none"}},
      {{"HTTP_ORIGIN", "http://GW:80"}, {"HTTP_HOST", "gw"}},
  };
  for (const auto& headers : cases) {
    Fresh();
    headers_ = headers;
    EXPECT_EQ(Post("zentakcommtext=ABC"), "<p>Send Com Success</p>\r\n");
    EXPECT_EQ(comm_->Writes(), std::vector<Bytes>{B("ABC")});
    End();
  }
}

TEST_F(Access, SettingsLetCrossSiteRequestsThroughAndAreNeverWrittenBack) {
  struct Case {
    std::string access;
    std::string origin;
    bool sends;
  };
  const Case cases[] = {
      {"[Access]\nCrossSite=allow\n", "http://evil.example", true},
      {"[Access]\nTrustedOrigins=https://portal.example http://other.example\n", "https://portal.example", true},
      {"[Access]\nTrustedOrigins=https://portal.example\n", "https://evil.example", false},
      {"[Access]\nCrossSite=deny\n", "http://evil.example", false},
      {"", "http://evil.example", false},
  };
  for (const auto& c : cases) {
    Fresh();
    const std::string settings = "[RS232C]\nportname=COM7\n" + c.access;
    dir_.Write("corvane.txt", settings);
    headers_ = {{"HTTP_SEC_FETCH_SITE", "cross-site"}, {"HTTP_ORIGIN", c.origin}, {"HTTP_HOST", "gw"}};
    Post("zentakcommtext=ABC");
    EXPECT_EQ(comm_->Writes().size(), c.sends ? 1u : 0u) << c.access;
    EXPECT_EQ(io_.Output().rfind(c.sends ? "Status: 200 OK\r\n" : "Status: 403 Forbidden\r\n", 0), 0u) << c.access;
    End();
    // The write-back fills in the eight keys and leaves [Access] as it was.
    const std::string after = dir_.Read("corvane.txt");
    EXPECT_NE(after.find("readinterval=0\n"), std::string::npos);
    if (c.access.empty()) {
      EXPECT_EQ(after.find("Access"), std::string::npos) << after;
    } else {
      EXPECT_NE(after.find(c.access), std::string::npos) << after;
      EXPECT_EQ(after.find("Access"), after.rfind("Access")) << after;
    }
    EXPECT_EQ(TIniFile(dir_ / "corvane.txt", files_).ReadString("RS232C", "portname", ""), "COM7");
  }
}

}  // namespace
