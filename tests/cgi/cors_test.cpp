// Which origins may read the answers, for a preflight and for any other
// request; and which requests are preflights.
#include "cgi/cors.h"

#include <gtest/gtest.h>

#include "cgi/crosssite.h"
#include "tests/support/host_doubles.h"

namespace {

THeaderList Readable(const std::string& origin) {
  return {{"Access-Control-Allow-Origin", origin}, {"Access-Control-Allow-Credentials", "true"}, {"Vary", "Origin"}};
}

THeaderList Preflighted(const std::string& origin, bool private_network) {
  THeaderList headers = Readable(origin);
  headers.insert(headers.end(), {{"Access-Control-Allow-Methods", "GET, POST"},
                                 {"Access-Control-Allow-Headers", "Content-Type, Accept"},
                                 {"Access-Control-Max-Age", "600"}});
  if (private_network) headers.emplace_back("Access-Control-Allow-Private-Network", "true");
  return headers;
}

// Origins against one trusted origin, each as an ordinary request and as a
// preflight: the same origins are named, as they were sent, and no other.
TEST(Cors, OnlyATrustedOriginIsNamedAndOnlyItsPreflightPasses) {
  const auto trusted =
      cgi::CrossSitePolicyFromSettings({.TrustedOrigins = "https://portal.example http://10.0.0.5:8080"}).trusted;
  // (origin, whether it is named)
  const std::pair<const char*, bool> cases[] = {
      {"https://portal.example", true},
      {"http://10.0.0.5:8080", true},
      // The same origin, spelt otherwise: named as the browser spelt it.
      {"https://PORTAL.example", true},
      {"https://portal.example:443", true},
      {"https://portal.example/", true},
      // Other origins.
      {"http://portal.example", false},  // another scheme
      {"https://portal.example:8443", false},
      {"http://10.0.0.5", false},
      {"https://portal.example.evil.example", false},
      {"https://evil.example", false},
      {"https://portal.example/path", false},
      {"portal.example", false},
      {"null", false},
      {"*", false},
      {"", false},
  };
  for (const auto& [origin, named] : cases) {
    EXPECT_EQ(cgi::CorsHeaders(origin, trusted), named ? Readable(origin) : THeaderList{}) << origin;
    const cgi::PreflightAnswer answer = cgi::AnswerPreflight(origin, "", trusted);
    EXPECT_EQ(answer.headers, named ? Preflighted(origin, false) : THeaderList{}) << origin;
    EXPECT_EQ(answer.refusal.empty(), named) << origin;
  }
  // Nothing is trusted where nothing is listed, and "null" never.
  EXPECT_EQ(cgi::CorsHeaders("https://portal.example", {}), THeaderList{});
  const auto null_listed = cgi::CrossSitePolicyFromSettings({.TrustedOrigins = "null *"}).trusted;
  for (const char* origin : {"null", "*"}) {
    EXPECT_EQ(cgi::CorsHeaders(origin, null_listed), THeaderList{}) << origin;
    EXPECT_NE(cgi::AnswerPreflight(origin, "true", null_listed).refusal, "") << origin;
  }
}

TEST(Cors, PrivateNetworkIsAllowedOnlyWhenAskedFor) {
  const std::vector<std::string> trusted = {"https://portal.example"};
  const std::pair<const char*, bool> cases[] = {
      {"true", true}, {"TRUE", true}, {" true\t", true}, {"", false}, {"false", false}, {"yes", false},
  };
  for (const auto& [asked, allowed] : cases) {
    EXPECT_EQ(cgi::AnswerPreflight("https://portal.example", asked, trusted).headers,
              Preflighted("https://portal.example", allowed))
        << asked;
  }
}

TEST(Cors, ARefusedPreflightSaysWhyWithControlBytesEscaped) {
  const std::vector<std::string> trusted = {"https://portal.example"};
  const std::pair<const char*, const char*> cases[] = {
      {"", "refused a preflight: no Origin"},
      {"null", "refused a preflight: Origin \"null\" is not in [Access] TrustedOrigins"},
      {"https://evil\r\n.example", "refused a preflight: Origin \"https://evil\\x0d\\x0a.example\" is not in [Access] TrustedOrigins"},
  };
  for (const auto& [origin, reason] : cases) {
    EXPECT_EQ(cgi::AnswerPreflight(origin, "true", trusted).refusal, reason) << origin;
  }
}

TEST(Cors, APreflightIsAnOptionsThatNamesAMethod) {
  struct Case {
    const char* method;
    const char* request_method;
    bool preflight;
  };
  const Case cases[] = {
      {"OPTIONS", "POST", true}, {"options", "GET", true}, {"OPTIONS", "", false},
      {"POST", "POST", false},   {"GET", "POST", false},   {"", "POST", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPreflight(c.method, c.request_method), c.preflight) << c.method << " | " << c.request_method;
  }
}

// A preflight's body is no command and is left unread; an OPTIONS without
// the header is an ordinary request and reads its body as ever.
TEST(Cors, APreflightsBodyIsNeverRead) {
  for (const bool preflight : {true, false}) {
    testsupport::MemoryEnvironment env({{"REQUEST_METHOD", "OPTIONS"}, {"CONTENT_LENGTH", "16"}});
    if (preflight) env.vars["HTTP_ACCESS_CONTROL_REQUEST_METHOD"] = "POST";
    testsupport::MemoryIo io("zentakcommtext=A");
    TCGIRequest request(env, io);
    EXPECT_EQ(request.Preflight(), preflight);
    EXPECT_EQ(io.position, preflight ? 0u : 16u);
    EXPECT_EQ(request.FormFields().Value("zentakcommtext"), preflight ? "" : "A");
  }
}

}  // namespace
