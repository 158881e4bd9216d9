// Requests sent on behalf of a page from elsewhere (another site, a
// prefetch, a frame, a name rebound to the gateway): refused with the 403
// page before anything of the request is read or the port is touched; the
// headers that keep every answer out of frames; the [Access] settings that
// change both, and that they are never written back.
#include "platform/profile/inifile.h"
#include "tests/uMain/gateway.h"
#include "uMain/page.h"

namespace {

using namespace testsupport;

const std::string kForbidden(page::kForbidden);

const std::string kNoCache = "Pragma: no-cache\r\nCache-Control: no-cache\r\n";
const std::string kNoFrames = "X-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n";

std::string ForbiddenResponse() {
  return "Status: 403 Forbidden\r\n" + kNoCache + kNoFrames + "Content-Type: text/html\r\nContent-Length: " +
         std::to_string(kForbidden.size()) + "\r\nContent:\r\n\r\n" + kForbidden;
}

class Access : public Gateway {};

TEST_F(Access, CrossSiteRequestsGetThe403PageAndTouchNothing) {
  using Headers = std::map<std::string, std::string>;
  const std::pair<Headers, std::string> cases[] = {
      {{{"HTTP_SEC_FETCH_SITE", "cross-site"}}, "refused a cross-site request: Sec-Fetch-Site is cross-site, no Origin"},
      {{{"HTTP_SEC_FETCH_SITE", "same-site"}, {"HTTP_ORIGIN", "http://b.gw"}, {"HTTP_HOST", "gw"}},
       "refused a cross-site request: Sec-Fetch-Site is same-site, Origin http://b.gw"},
      {{{"HTTP_ORIGIN", "null"}, {"HTTP_HOST", "gw"}}, "refused a cross-site request: Origin is null"},
      {{{"HTTP_ORIGIN", "http://evil\n"}, {"HTTP_HOST", "gw"}},
       "refused a cross-site request: Origin http://evil\\x0a is not Host gw"},
      // The Host header, never HOST from the server's own environment.
      {{{"HTTP_ORIGIN", "http://gw"}, {"HOST", "gw"}}, "refused a cross-site request: Origin http://gw is not Host (empty)"},
      // A speculation-rules prefetch from a page anywhere, as Chromium sends it.
      {{{"HTTP_SEC_FETCH_SITE", "none"}, {"HTTP_SEC_PURPOSE", "prefetch"}, {"HTTP_HOST", "gw"}},
       "refused a prefetch: Sec-Purpose is prefetch"},
      {{{"HTTP_PURPOSE", "prefetch"}}, "refused a prefetch: Purpose is prefetch"},
      // The gateway's own form, submitted inside another site's frame.
      {{{"HTTP_SEC_FETCH_SITE", "same-origin"}, {"HTTP_SEC_FETCH_DEST", "iframe"}, {"HTTP_HOST", "gw"}},
       "refused a framed request: Sec-Fetch-Dest is iframe"},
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
      ASSERT_EQ(log_.beeps.size(), 2u) << reason;
      EXPECT_EQ(log_.beeps[0].type, platform::MB_ICONERROR);
      EXPECT_EQ(log_.beeps[0].what, reason);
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
      // Typed in by the user.
      {{"HTTP_SEC_FETCH_SITE", "none"}, {"HTTP_SEC_FETCH_USER", "?1"}, {"HTTP_SEC_FETCH_DEST", "document"}},
      // Only the headers the server passed count, never names without HTTP_.
      {{"SEC_PURPOSE", "prefetch"}, {"PURPOSE", "prefetch"}, {"SEC_FETCH_DEST", "iframe"}},
  };
  for (const auto& headers : cases) {
    Fresh();
    headers_ = headers;
    EXPECT_EQ(Post("zentakcommtext=ABC"), "<p>Send Com Success</p>\r\n");
    EXPECT_EQ(comm_->Writes(), std::vector<Bytes>{B("ABC")});
    End();
  }
}

TEST_F(Access, SettingsChangeWhatIsRefusedAndAreNeverWrittenBack) {
  using Headers = std::map<std::string, std::string>;
  const Headers cross_site = {{"HTTP_SEC_FETCH_SITE", "cross-site"}, {"HTTP_ORIGIN", "http://evil.example"},
                              {"HTTP_HOST", "gw"}};
  const Headers framed = {{"HTTP_SEC_FETCH_SITE", "same-origin"}, {"HTTP_SEC_FETCH_DEST", "iframe"}, {"HTTP_HOST", "gw"}};
  const Headers prefetch = {{"HTTP_SEC_FETCH_SITE", "none"}, {"HTTP_SEC_PURPOSE", "prefetch"}, {"HTTP_HOST", "gw"}};
  // A name of the attacker's, rebound to the gateway's address.
  const Headers rebound = {{"HTTP_ORIGIN", "http://rebind.evil"}, {"HTTP_HOST", "rebind.evil"}};
  const Headers own = {{"HTTP_SEC_FETCH_SITE", "same-origin"}, {"HTTP_ORIGIN", "http://gw:8080"}, {"HTTP_HOST", "gw:8080"}};
  struct Case {
    std::string access;
    Headers headers;
    bool sends;
  };
  const Case cases[] = {
      {"[Access]\nCrossSite=allow\n", cross_site, true},
      {"[Access]\nTrustedOrigins=https://portal.example http://other.example\n",
       {{"HTTP_SEC_FETCH_SITE", "cross-site"}, {"HTTP_ORIGIN", "https://portal.example"}, {"HTTP_HOST", "gw"}}, true},
      {"[Access]\nTrustedOrigins=https://portal.example\n", cross_site, false},
      {"[Access]\nCrossSite=deny\n", cross_site, false},
      {"", cross_site, false},
      {"[Access]\nFraming=allow\n", framed, true},
      {"[Access]\nFraming=deny\n", framed, false},
      {"[Access]\nCrossSite=allow\n", framed, false},
      {"", framed, false},
      {"[Access]\nCrossSite=allow\nFraming=allow\n", prefetch, false},
      {"", prefetch, false},
      {"", rebound, true},
      {"[Access]\nHosts=gw gw.example\n", rebound, false},
      {"[Access]\nCrossSite=allow\nHosts=gw\n", rebound, false},
      {"[Access]\nHosts=gw\n", own, true},
      {"[Access]\nHosts=gw:80\n", own, false},
      {"[Access]\nSendBy=post\n", own, true},
  };
  for (const auto& c : cases) {
    Fresh();
    const std::string settings = "[RS232C]\nportname=COM7\n" + c.access;
    dir_.Write("corvane.txt", settings);
    headers_ = c.headers;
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

// The page, the page for a missing template and the refusal alike: the two
// headers right after the no-cache pair, unless the settings allow frames.
TEST_F(Access, EveryAnswerKeepsOutOfFramesUnlessFramingIsAllowed) {
  const std::pair<std::string, bool> settings[] = {
      {"", true},
      {"[Access]\nFraming=deny\n", true},
      {"[Access]\nCrossSite=allow\n", true},
      {"[Access]\nFraming=allow\n", false},
      {"[Access]\nFraming = \tAllow \n", false},
  };
  struct Answer {
    const char* what;
    std::map<std::string, std::string> headers;
    bool template_there;
    const char* status;
  };
  const Answer answers[] = {
      {"page", {}, true, "200 OK"},
      {"missing template", {}, false, "200 OK"},
      {"refusal", {{"HTTP_SEC_PURPOSE", "prefetch"}}, true, "403 Forbidden"},  // refused whatever the settings
  };
  for (const auto& [access, no_frames] : settings) {
    for (const auto& answer : answers) {
      Fresh();
      dir_.Write("corvane.txt", "[RS232C]\nportname=COM7\n" + access);
      if (answer.template_there) {
        dir_.Write("corvane.html", kTemplate);
      } else {
        dir_.Remove("corvane.html");
      }
      headers_ = answer.headers;
      Post("zentakcommtext=ABC");
      const std::string head = std::string("Status: ") + answer.status + "\r\n" + kNoCache +
                               (no_frames ? kNoFrames : "") + "Content-Type: text/html\r\n";
      EXPECT_EQ(io_.Output().substr(0, head.size()), head) << access << " | " << answer.what;
      End();
    }
  }
}

}  // namespace
