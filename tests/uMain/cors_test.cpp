// A dashboard on another origin, listed in [Access] TrustedOrigins: every
// answer it gets names it, so its browser lets it read them, and its
// preflight is answered without reading the body, touching the port or
// writing the settings back otherwise than any request does. Any other
// origin gets the answers it always got, byte for byte.
#include "tests/uMain/gateway.h"
#include "uMain/page.h"

namespace {

using namespace testsupport;
using Headers = std::map<std::string, std::string>;

const std::string kTrusted = "https://portal.example";
const std::string kSettings = "[RS232C]\nportname=COM7\n[Access]\nTrustedOrigins=http://a.example " + kTrusted + "\n";

// `output` with the three headers that let `origin` read it, after the
// other custom headers.
std::string NamingOrigin(const std::string& output, const std::string& origin) {
  const std::string lines = "Access-Control-Allow-Origin: " + origin +
                            "\r\nAccess-Control-Allow-Credentials: true\r\nVary: Origin\r\n";
  std::string named = output;
  named.insert(named.find("Content-Type: "), lines);
  return named;
}

class Cors : public Gateway {
 protected:
  // The whole output of one request, and the log's lines, under kSettings.
  std::pair<std::string, std::vector<std::string>> Answer(const Headers& headers, const std::string& method,
                                                          const std::string& form, bool template_there = true) {
    Fresh();
    dir_.Write("corvane.txt", kSettings);
    if (!template_there) dir_.Remove("corvane.html");
    headers_ = headers;
    Request(method, method == "GET" ? form : "", method == "GET" ? "" : form);
    End();
    std::vector<std::string> lines;
    for (const auto& beep : log_.beeps) lines.push_back(beep.what);
    return {io_.Output(), lines};
  }
};

// Each kind of answer, for the trusted origin (as its page's fetch sends
// it), for another origin of the gateway's own, and for none: the trusted
// origin's is the answer without an Origin plus the three headers; the
// gateway's own page gets exactly the answer without an Origin.
TEST_F(Cors, EveryAnswerNamesATrustedOriginAndOnlyIt) {
  struct Kind {
    const char* what;
    Headers headers;
    std::string method, form;
    bool template_there = true;
  };
  const Headers json = {{"HTTP_ACCEPT", "application/json"}};
  const Kind kinds[] = {
      {"page", {}, "POST", "zentakcommtext=A"},
      {"JSON", json, "POST", "zentakcommtext=A"},
      {"nothing to send", json, "GET", ""},
      {"missing template", {}, "POST", "zentakcommtext=A", false},
      {"prefetch refused", {{"HTTP_SEC_PURPOSE", "prefetch"}}, "GET", "zentakcommtext=A"},
      {"unreadable form, page", {}, "POST", "zentakcommtext=%zz"},
      {"unreadable form, JSON", json, "POST", "zentakcommtext=%zz"},
  };
  for (const Kind& kind : kinds) {
    const auto plain = Answer(kind.headers, kind.method, kind.form, kind.template_there);
    Headers trusted = kind.headers;
    trusted.insert({{"HTTP_ORIGIN", kTrusted}, {"HTTP_SEC_FETCH_SITE", "cross-site"}, {"HTTP_HOST", "gw"}});
    const auto named = Answer(trusted, kind.method, kind.form, kind.template_there);
    EXPECT_EQ(named.first, NamingOrigin(plain.first, kTrusted)) << kind.what;
    EXPECT_EQ(named.second, plain.second) << kind.what;
    Headers own = kind.headers;
    own.insert({{"HTTP_ORIGIN", "http://gw"}, {"HTTP_SEC_FETCH_SITE", "same-origin"}, {"HTTP_HOST", "gw"}});
    EXPECT_EQ(Answer(own, kind.method, kind.form, kind.template_there), plain) << kind.what;
  }
}

// Another site's page is refused as ever, and its refusal names no one.
TEST_F(Cors, AnUntrustedOriginReadsNothing) {
  for (const std::string origin : {"https://evil.example", "http://portal.example", "null"}) {
    const auto [output, lines] =
        Answer({{"HTTP_ORIGIN", origin}, {"HTTP_HOST", "gw"}}, "POST", "zentakcommtext=A");
    EXPECT_EQ(output.rfind("Status: 403 Forbidden\r\n", 0), 0u) << origin;
    EXPECT_EQ(output.find("Access-Control"), std::string::npos) << origin;
    EXPECT_EQ(output.find("Vary"), std::string::npos) << origin;
    EXPECT_TRUE(comm_->Calls().empty()) << origin;
  }
}

TEST_F(Cors, APreflightIsAnsweredWithoutItsBodyThePortOrASend) {
  // The settings file as a bare GET leaves it: a preflight leaves it the same.
  Answer({}, "GET", "");
  const std::string written_back = dir_.Read("corvane.txt");
  const std::string forbidden(page::kForbidden);
  struct Case {
    Headers headers;
    std::string output;
    const char* logged;  // "" for none
  };
  const std::string allowed = "Access-Control-Allow-Methods: GET, POST\r\nAccess-Control-Allow-Headers: Content-Type, "
                              "Accept\r\nAccess-Control-Max-Age: 600\r\n";
  const std::string no_cache = "Pragma: no-cache\r\nCache-Control: no-cache\r\nX-Frame-Options: DENY\r\n"
                               "Content-Security-Policy: frame-ancestors 'none'\r\n";
  const std::string refused_page = "Status: 403 Forbidden\r\n" + no_cache +
                                   "Content-Type: text/html\r\nContent-Length: " + std::to_string(forbidden.size()) +
                                   "\r\nContent:\r\n\r\n" + forbidden;
  const std::string json_refusal =
      R"({"ok":false,"status":"COM Port Error","reason":"refused a preflight: no Origin","port":"/dev/ttyS6 9600 8N1","sent":"","answer":"","answer_text":""})";
  const Case cases[] = {
      {{{"HTTP_ORIGIN", kTrusted}},
       "Status: 204 No Content\r\nAccess-Control-Allow-Origin: " + kTrusted +
           "\r\nAccess-Control-Allow-Credentials: true\r\nVary: Origin\r\n" + allowed + "Content:\r\n\r\n",
       ""},
      {{{"HTTP_ORIGIN", kTrusted}, {"HTTP_ACCESS_CONTROL_REQUEST_PRIVATE_NETWORK", "true"}},
       "Status: 204 No Content\r\nAccess-Control-Allow-Origin: " + kTrusted +
           "\r\nAccess-Control-Allow-Credentials: true\r\nVary: Origin\r\n" + allowed +
           "Access-Control-Allow-Private-Network: true\r\nContent:\r\n\r\n",
       ""},
      {{{"HTTP_ORIGIN", "https://evil.example"}, {"HTTP_ACCESS_CONTROL_REQUEST_PRIVATE_NETWORK", "true"}},
       refused_page, "refused a preflight: Origin \"https://evil.example\" is not in [Access] TrustedOrigins"},
      {{{"HTTP_ORIGIN", "null"}}, refused_page,
       "refused a preflight: Origin \"null\" is not in [Access] TrustedOrigins"},
      {{}, refused_page, "refused a preflight: no Origin"},
      {{{"HTTP_ACCEPT", "application/json"}},
       "Status: 403 Forbidden\r\n" + no_cache + "Content-Type: application/json; charset=utf-8\r\nContent-Length: " +
           std::to_string(json_refusal.size()) + "\r\nContent:\r\n\r\n" + json_refusal,
       "refused a preflight: no Origin"},
  };
  for (const Case& c : cases) {
    Headers headers = c.headers;
    headers["HTTP_ACCESS_CONTROL_REQUEST_METHOD"] = "POST";
    const auto [output, lines] = Answer(headers, "OPTIONS", "zentakcommtext=A&format=json");
    EXPECT_EQ(output, c.output);
    EXPECT_EQ(io_.position, 0u) << "the body was read";
    EXPECT_TRUE(comm_->Calls().empty());
    EXPECT_EQ(lines, *c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{});
    EXPECT_EQ(dir_.Read("corvane.txt"), written_back);
  }
}

}  // namespace
