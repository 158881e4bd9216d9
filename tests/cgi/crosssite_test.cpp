// The cross-site rule over combinations of the three headers and the two
// settings.
#include "cgi/crosssite.h"

#include <gtest/gtest.h>

namespace {

using cgi::CrossSitePolicy;
using cgi::CrossSitePolicyFromSettings;
using cgi::CrossSiteRefusal;

TEST(CrossSiteRefusal, HeaderCombinations) {
  const CrossSitePolicy checked;
  struct Case {
    const char* sec_fetch_site;
    const char* origin;
    const char* host;
    bool refused;
  };
  const Case cases[] = {
      // Sec-Fetch-Site decides when it is there.
      {"cross-site", "", "gw.example", true},  // an <img> or a link: no Origin
      {"same-site", "http://www.gw.example", "gw.example", true},
      {"cross-site", "http://gw.example", "gw.example", true},  // the header wins over a matching Origin
      {"Cross-Site", "", "gw.example", true},
      {"same-origin", "http://evil.example", "gw.example", false},  // a proxy that rewrote Host
      {"none", "", "gw.example", false},  // typed in or bookmarked
      // Absent, empty or unknown: the Origin decides.
      {"", "", "gw.example", false},  // curl, scripts
      {"", "", "", false},
      {"", "http://gw.example", "gw.example", false},
      {"", "http://GW.Example", "gw.EXAMPLE", false},
      {"", "http://gw.example:80", "gw.example", false},
      {"", "http://gw.example", "gw.example:80", false},
      {"", "https://gw.example:443", "gw.example", false},
      {"", "https://gw.example", "gw.example:443", false},
      {"", "http://gw.example:8080", "gw.example:8080", false},
      {"", "http://[::1]:8080", "[::1]:8080", false},
      {"", "http://evil.example", "gw.example", true},
      {"", "null", "gw.example", true},  // sandboxed frames, local files
      {"", "NULL", "gw.example", true},
      {"", "http://gw.example:8080", "gw.example", true},
      {"", "http://gw.example", "gw.example:8080", true},
      {"", "https://gw.example", "gw.example:80", true},  // 80 is http's port, not https's
      {"", "http://gw.example:443", "gw.example", true},
      {"", "http://gw.example", "", true},
      {"", "gw.example", "gw.example", true},  // no scheme: no origin at all
      {"", "http://gw.example/path", "gw.example", true},
      {"", "http://gw.example.evil.example", "gw.example", true},
      {"unheard-of", "http://evil.example", "gw.example", true},
      {"unheard-of", "", "gw.example", false},
  };
  for (const auto& c : cases) {
    const auto refusal = CrossSiteRefusal({c.sec_fetch_site, c.origin, c.host}, checked);
    EXPECT_EQ(refusal.has_value(), c.refused) << c.sec_fetch_site << " | " << c.origin << " | " << c.host;
    if (refusal) {
      EXPECT_EQ(refusal->rfind("refused a cross-site request: ", 0), 0u) << *refusal;
    }
  }
}

TEST(CrossSiteRefusal, SettingsTurnItOffOrTrustOrigins) {
  struct Case {
    const char* cross_site;
    const char* trusted;
    const char* sec_fetch_site;
    const char* origin;
    bool refused;
  };
  const Case cases[] = {
      {"allow", "", "cross-site", "http://evil.example", false},
      {" ALLOW\t", "", "", "null", false},
      {"allowed", "", "cross-site", "", true},
      {"", "", "cross-site", "", true},
      {"", "https://portal.example", "cross-site", "https://portal.example", false},
      {"", "https://portal.example", "cross-site", "https://PORTAL.example:443", false},
      {"", "https://portal.example/", "", "https://portal.example", false},
      {"", "  http://a.example \t https://portal.example:8443  ", "same-site", "https://portal.example:8443", false},
      {"", "https://portal.example", "cross-site", "http://portal.example", true},  // another scheme
      {"", "https://portal.example", "cross-site", "https://portal.example:8443", true},
      {"", "https://portal.example", "cross-site", "", true},  // no Origin: nothing to trust
      {"", "null", "", "null", true},  // a sandboxed page is never trusted
      {"", "portal.example", "", "http://portal.example", true},
  };
  for (const auto& c : cases) {
    const CrossSitePolicy policy = CrossSitePolicyFromSettings(c.cross_site, c.trusted);
    EXPECT_EQ(CrossSiteRefusal({c.sec_fetch_site, c.origin, "gw.example"}, policy).has_value(), c.refused)
        << c.cross_site << " | " << c.trusted << " | " << c.sec_fetch_site << " | " << c.origin;
  }
}

TEST(CrossSiteRefusal, TheReasonNamesTheOriginWithControlBytesEscaped) {
  const std::pair<cgi::RequestSource, std::string> cases[] = {
      {{"cross-site", "", "gw"}, "Sec-Fetch-Site is cross-site, no Origin"},
      {{"same-site", "http://a.gw", "gw"}, "Sec-Fetch-Site is same-site, Origin http://a.gw"},
      {{"", "null", "gw"}, "Origin is null"},
      {{"", "http://evil\r\ncorvane: sent", "gw\x7f"},
       "Origin http://evil\\x0d\\x0acorvane: sent is not Host gw\\x7f"},
      {{"", "http://a\\x0a", ""}, "Origin http://a\\x5cx0a is not Host (empty)"},
  };
  for (const auto& [request, reason] : cases) {
    EXPECT_EQ(CrossSiteRefusal(request, {}), "refused a cross-site request: " + reason);
  }
}

TEST(NormalOrigin, LowerCaseWithoutTheSchemesOwnPort) {
  const std::pair<const char*, const char*> cases[] = {
      {"HTTP://GW.example:80", "http://gw.example"},  {"https://gw:443/", "https://gw"},
      {"http://gw:443", "http://gw:443"},             {"https://gw:80", "https://gw:80"},
      {"ws://gw:80", "ws://gw:80"},                   {"http://[::1]:80", "http://[::1]"},
      {"http://:80", "http://:80"},                   {"gw.example", "gw.example"},
  };
  for (const auto& [origin, normal] : cases) EXPECT_EQ(cgi::NormalOrigin(origin), normal) << origin;
}

}  // namespace
