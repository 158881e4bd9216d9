// The cross-site rule over combinations of the three headers and the two
// settings.
#include "cgi/crosssite.h"

#include <gtest/gtest.h>

namespace {

using cgi::CrossSitePolicy;
using cgi::CrossSitePolicyFromSettings;
using cgi::CrossSiteRefusal;

// Two ways to a verdict under the default policy. A known Sec-Fetch-Site value settles it alone,
// even against what Origin and Host say; otherwise a request with an Origin passes only if that
// Origin names the same host and port as Host, and one without an Origin passes.
TEST(CrossSiteRefusal, HeaderCombinations) {
  // The default policy has the cross-site check on, trusts no other origin and lists no hosts.
  const CrossSitePolicy checked;
  struct Case {
    // An empty string stands for a header that was not sent, here and in the two fields below.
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
    // The braces fill the first three members of RequestSource in order. The destination and the
    // two purpose headers stay empty, so neither the prefetch rule nor the framing rule can decide
    // a row here.
    const auto refusal = CrossSiteRefusal({c.sec_fetch_site, c.origin, c.host}, checked);
    EXPECT_EQ(refusal.has_value(), c.refused) << c.sec_fetch_site << " | " << c.origin << " | " << c.host;
    // A request that passes yields an empty optional, so there is a reason to look at only after a
    // refusal.
    if (refusal) {
      // Searching backwards from position 0 can match only at the start, which makes this a test
      // of the prefix. It also shows that the refusal came from the cross-site rule and not from
      // another one.
      EXPECT_EQ(refusal->rfind("refused a cross-site request: ", 0), 0u) << *refusal;
    }
  }
}

// CrossSite switches the check off only for the word "allow", in either case and with blanks
// around it ignored; "allowed" and an empty setting leave it on. A trusted origin passes even when
// Sec-Fetch-Site says cross-site, but it has to be named by the Origin header.
TEST(CrossSiteRefusal, SettingsTurnItOffOrTrustOrigins) {
  struct Case {
    const char* cross_site;
    // Origins separated by spaces or tabs. An entry needs its scheme to match, and a closing slash
    // does no harm.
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
    // Framing and Hosts are not named here and keep their defaults, so the rows differ only in the
    // two settings under test.
    const CrossSitePolicy policy = CrossSitePolicyFromSettings({.CrossSite = c.cross_site, .TrustedOrigins = c.trusted});
    // The Host is the same in each row and matches none of the origins. A row that passes
    // therefore does so because of its setting, not because Origin and Host agree.
    EXPECT_EQ(CrossSiteRefusal({c.sec_fetch_site, c.origin, "gw.example"}, policy).has_value(), c.refused)
        << c.cross_site << " | " << c.trusted << " | " << c.sec_fetch_site << " | " << c.origin;
  }
}

// The wording follows the rule that decided. If Sec-Fetch-Site did, the reason gives its value and
// the Origin, or says there was none; if the comparison did, it gives Origin and Host, with
// "(empty)" for a missing Host. The exception is a "null" Origin, which is reported without the
// Host.
TEST(CrossSiteRefusal, TheReasonNamesTheOriginWithControlBytesEscaped) {
  // CR, LF and DEL come out as \x0d, \x0a and \x7f, which keeps the reason on one line. The
  // backslash is escaped as well: an Origin that holds the four characters \x0a is shown as
  // \x5cx0a and cannot be mistaken for an escaped line feed.
  const std::pair<cgi::RequestSource, std::string> cases[] = {
      {{"cross-site", "", "gw"}, "Sec-Fetch-Site is cross-site, no Origin"},
      {{"same-site", "http://a.gw", "gw"}, "Sec-Fetch-Site is same-site, Origin http://a.gw"},
      {{"", "null", "gw"}, "Origin is null"},
      {{"", "http://evil\r\ncorvane: sent", "gw\x7f"},
       "Origin http://evil\\x0d\\x0acorvane: sent is not Host gw\\x7f"},
      {{"", "http://a\\x0a", ""}, "Origin http://a\\x5cx0a is not Host (empty)"},
  };
  for (const auto& [request, reason] : cases) {
    // The optional is compared directly with the text, so a request that passes fails the check
    // just as a wrong reason does.
    EXPECT_EQ(CrossSiteRefusal(request, {}), "refused a cross-site request: " + reason);
  }
}

// Prefetches, frames and the Host against the four settings that bear on
// them. Each case is refused for the reason it names, or passes ("").
TEST(CrossSiteRefusal, PrefetchesFramesAndHosts) {
  // The first three fields are settings as they would be written in the configuration, and an
  // empty one gives the default behaviour. The request's members stand in the order
  // Sec-Fetch-Site, Origin, Host, Sec-Fetch-Dest, Sec-Purpose, Purpose; those left off at the end
  // are empty.
  struct Case {
    const char* cross_site;
    const char* framing;
    const char* hosts;
    cgi::RequestSource request;
    std::string reason;
  };
  // Takes the host as it must appear in the reason, already escaped: the row that sends
  // "rebind.evil" with a line feed passes in "rebind.evil\\x0a".
  const auto not_listed = [](const std::string& host) {
    return "refused a request for another host: Host \"" + host + "\" is not in [Access] Hosts";
  };
  // Ordinary requests from the gateway's own page, from a typed-in address
  // and from a script.
  const cgi::RequestSource own{"same-origin", "http://gw.example", "gw.example", "document"};
  // Where several rules apply, the row fixes which one speaks: a framed cross-site request gets
  // the cross-site reason, and the framing reason only once CrossSite is "allow". Words are
  // matched whole, so "prefetch;prerender" is refused while "no-prefetch" and "iframes" pass. A
  // Hosts entry without a port takes any port, and one with a port takes just that port. A Host
  // without a port counts as 80 or 443, so it fits "gw.example:443" but not "gw.example:8080". An
  // IPv6 entry needs its brackets.
  const Case cases[] = {
      // A prefetch or prerender says so, whatever else it says.
      {"", "", "", {"none", "", "gw.example", "document", "prefetch"}, "refused a prefetch: Sec-Purpose is prefetch"},
      {"", "", "", {"none", "", "gw.example", "document", "prefetch;prerender"},
       "refused a prefetch: Sec-Purpose is prefetch;prerender"},
      {"", "", "", {"none", "", "gw.example", "document", "prefetch;anonymous-client-ip"},
       "refused a prefetch: Sec-Purpose is prefetch;anonymous-client-ip"},
      {"", "", "", {"same-origin", "", "gw.example", "empty", "Prefetch"}, "refused a prefetch: Sec-Purpose is Prefetch"},
      {"", "", "", {"", "", "gw.example", "", "", "prefetch"}, "refused a prefetch: Purpose is prefetch"},
      {"", "", "", {"", "", "", "", "prerender"}, "refused a prefetch: Sec-Purpose is prerender"},
      // Never a user's action: no setting lets it through.
      {"allow", "allow", "", {"none", "", "gw.example", "document", "prefetch"},
       "refused a prefetch: Sec-Purpose is prefetch"},
      {"allow", "", "gw.example", {"", "", "gw.example", "", "", "prefetch"}, "refused a prefetch: Purpose is prefetch"},
      // What must pass: other purposes, and an address the user typed.
      {"", "", "", {"none", "", "gw.example", "document", "anonymous-client-ip"}, ""},
      {"", "", "", {"none", "", "gw.example", "document", "no-prefetch"}, ""},
      {"", "", "", {"", "", "gw.example", "", "", "preview"}, ""},
      {"", "", "", {"none", "", "gw.example", "document"}, ""},  // typed in: Sec-Fetch-User ?1 or not
      {"", "", "", own, ""},
      {"", "", "", {"same-origin", "http://gw.example", "gw.example", "empty"}, ""},  // fetch()
      {"", "", "", {}, ""},  // curl
      // A form submitted inside a frame arrives as the gateway's own.
      {"", "", "", {"same-origin", "http://gw.example", "gw.example", "iframe"},
       "refused a framed request: Sec-Fetch-Dest is iframe"},
      {"", "", "", {"same-origin", "", "gw.example", "frame"}, "refused a framed request: Sec-Fetch-Dest is frame"},
      {"", "", "", {"none", "", "gw.example", "embed"}, "refused a framed request: Sec-Fetch-Dest is embed"},
      {"", "", "", {"", "", "", "object"}, "refused a framed request: Sec-Fetch-Dest is object"},
      {"", "", "", {"", "", "", "IFrame"}, "refused a framed request: Sec-Fetch-Dest is IFrame"},
      {"allow", "", "", {"cross-site", "http://evil.example", "gw.example", "iframe"},
       "refused a framed request: Sec-Fetch-Dest is iframe"},
      // Another site's frame: its origin is the better reason.
      {"", "", "", {"cross-site", "http://evil.example", "gw.example", "iframe"},
       "refused a cross-site request: Sec-Fetch-Site is cross-site, Origin http://evil.example"},
      {"", "deny", "", {"same-origin", "", "gw.example", "iframe"}, "refused a framed request: Sec-Fetch-Dest is iframe"},
      {"", " ALLOW\t", "", {"same-origin", "", "gw.example", "iframe"}, ""},
      {"", "allow", "", {"", "", "", "object"}, ""},
      // Framing=allow lets a frame through, not a page of another site.
      {"", "allow", "", {"cross-site", "http://evil.example", "gw.example", "iframe"},
       "refused a cross-site request: Sec-Fetch-Site is cross-site, Origin http://evil.example"},
      {"allow", "allow", "", {"cross-site", "http://evil.example", "gw.example", "iframe"}, ""},
      {"", "", "", {"same-origin", "", "gw.example", "iframes"}, ""},
      // A rebound name: Origin and Host agree, and only Hosts tells.
      {"", "", "", {"", "http://rebind.evil", "rebind.evil"}, ""},
      {"", "", "gw.example", {"", "http://rebind.evil", "rebind.evil"}, not_listed("rebind.evil")},
      {"allow", "allow", "gw.example", {"", "http://rebind.evil", "rebind.evil"}, not_listed("rebind.evil")},
      {"", "", "gw.example", {"none", "", "rebind.evil\n"}, not_listed("rebind.evil\\x0a")},
      {"", "", "gw.example", {"none"}, "refused a request for another host: no Host header, and [Access] Hosts is set"},
      {"", "", "gw.example", {"none", "", "gw.example"}, ""},
      {"", "", "gw.example", {"none", "", "gw.example:8080"}, ""},  // no port listed: any port
      {"", "", "GW.Example", {"none", "", "gw.EXAMPLE:80"}, ""},
      {"", "", "gw.example", {"none", "", "gw.example.evil"}, not_listed("gw.example.evil")},
      {"", "", "gw.example", {"none", "", "evil.gw.example"}, not_listed("evil.gw.example")},
      {"", "", " a.example\t gw.example:8080 ", {"none", "", "gw.example:8080"}, ""},
      {"", "", "gw.example:8080", {"none", "", "gw.example:8081"}, not_listed("gw.example:8081")},
      {"", "", "gw.example:8080", {"none", "", "gw.example"}, not_listed("gw.example")},
      // A Host without a port is on the scheme's own: 80 or 443.
      {"", "", "gw.example:80", {"none", "", "gw.example"}, ""},
      {"", "", "gw.example:443", {"none", "", "gw.example"}, ""},
      {"", "", "gw.example:443", {"none", "", "gw.example:80"}, not_listed("gw.example:80")},
      {"", "", "[::1]:8080", {"none", "", "[::1]:8080"}, ""},
      {"", "", "[::1]", {"none", "", "[::1]:8080"}, ""},
      {"", "", "[::1]:443", {"none", "", "[::1]"}, ""},
      {"", "", "[::1]:8080", {"none", "", "[::1]"}, not_listed("[::1]")},
      {"", "", "[::1]", {"none", "", "[::2]:8080"}, not_listed("[::2]:8080")},
      {"", "", "[FE80::1]", {"none", "", "[fe80::1]"}, ""},
      {"", "", "::1", {"none", "", "[::1]"}, not_listed("[::1]")},
      // Listed, and still refused for coming from elsewhere.
      {"", "", "gw.example", {"cross-site", "http://evil.example", "gw.example"},
       "refused a cross-site request: Sec-Fetch-Site is cross-site, Origin http://evil.example"},
      {"", "", "gw.example", {"same-origin", "", "gw.example", "iframe"},
       "refused a framed request: Sec-Fetch-Dest is iframe"},
  };
  for (const auto& c : cases) {
    // TrustedOrigins is left at its default, so no row can pass through trust. Designated
    // initializers must follow the order in which the members are declared, which matters when a
    // setting is added here.
    const CrossSitePolicy policy = CrossSitePolicyFromSettings({.CrossSite = c.cross_site, .Framing = c.framing, .Hosts = c.hosts});
    const auto refusal = CrossSiteRefusal(c.request, policy);
    // A pass becomes the empty string, so one comparison serves both results. Comparing the full
    // text rather than just the refusal catches a request that is turned away by the wrong rule.
    EXPECT_EQ(refusal.value_or(""), c.reason)
        << c.cross_site << " | " << c.framing << " | " << c.hosts << " | " << c.request.sec_fetch_site << " | "
        << c.request.host << " | " << c.request.sec_fetch_dest << " | " << c.request.sec_purpose << " | "
        << c.request.purpose;
  }
}

// Lower-cases the origin, drops a closing slash and drops the port only where it is the scheme's
// own, so that two spellings of one origin become equal strings.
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
