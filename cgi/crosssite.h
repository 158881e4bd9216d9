// The cross-site rule: a browser sends what a page asks it to send, to any
// address, so a request that a page from elsewhere made it send is refused.
// Browsers say where a request comes from (Sec-Fetch-Site, else Origin),
// what it is for (Sec-Purpose for a prefetch, Sec-Fetch-Dest for a frame),
// and which host it was meant for (Host); this decides from those headers
// and the site's settings alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cgi/request.h"

namespace cgi {

struct CrossSitePolicy {
  bool check = true;                 // off only with [Access] CrossSite=allow
  std::vector<std::string> trusted;  // origins that pass, in NormalOrigin form
  bool frames = true;                // framed requests refused; off only with [Access] Framing=allow
  std::vector<std::string> hosts;    // [Access] Hosts in ASCII lower case; empty: any Host
  bool post_only = false;            // only a POST sends: [Access] SendBy=post (cgi/sendby.h)
};

// The [Access] settings as the file words them; empty when absent.
struct AccessTexts {
  std::string CrossSite = {}, TrustedOrigins = {}, Framing = {}, Hosts = {}, SendBy = {};
};

// The policy the settings texts ask for: CrossSite "allow" (letter case and
// surrounding blanks aside) turns the cross-site check off, anything else
// leaves it on; TrustedOrigins lists origins separated by blanks; Framing
// "allow" (the same way) lets framed requests through; Hosts lists host
// names, with or without a port, separated by blanks; SendBy "post" lets
// only a POST send (cgi/sendby.h; a value it does not know is the settings
// reader's to refuse, and counts as "any" here).
CrossSitePolicy CrossSitePolicyFromSettings(const AccessTexts& texts);

// "scheme://host[:port]" in ASCII lower case, without the port when it is
// the scheme's own (80 for http, 443 for https) and without a trailing "/".
std::string NormalOrigin(std::string_view origin);

// True when `origin` (an Origin header) is one of `trusted` (NormalOrigin
// form) once made normal. "null", and any text without "scheme://", is no
// origin anyone can be trusted as.
bool OriginTrusted(std::string_view origin, const std::vector<std::string>& trusted);

// True when `host` (a Host header) is one of `hosts` (CrossSitePolicy::hosts
// form). Letter case aside; an entry without a port takes any port, one with
// a port that port only, and a Host without a port counts as port 80 or 443.
// IPv6 literals are in brackets: "[::1]:8080". An empty Host is never listed.
bool HostListed(std::string_view host, const std::vector<std::string>& hosts);

// The request headers the rule looks at, as the CGI variables
// HTTP_SEC_FETCH_SITE, HTTP_ORIGIN, HTTP_HOST, HTTP_SEC_FETCH_DEST,
// HTTP_SEC_PURPOSE and HTTP_PURPOSE carry them.
struct RequestSource {
  std::string_view sec_fetch_site = {};
  std::string_view origin = {};
  std::string_view host = {};
  std::string_view sec_fetch_dest = {};
  std::string_view sec_purpose = {};
  std::string_view purpose = {};
};

// Nothing when the request passes; otherwise why it is refused, one line
// of printable ASCII (the headers' own texts go through
// platform::EscapeForLog). The first of these that applies:
//  - A prefetch or prerender (Sec-Purpose or Purpose beginning with
//    "prefetch" or "prerender", letter case aside): refused whatever the
//    policy; no one asked for it.
//  - Hosts set and Host not listed (HostListed): refused, whatever
//    CrossSite says; a rebound DNS name brings its own Host.
//  - With the cross-site check on:
//    - Sec-Fetch-Site "cross-site" or "same-site": refused.
//    - "same-origin" or "none": passes. Absent, empty or another value: the
//      Origin decides. No Origin (or an empty one): passes. "null", or an
//      origin whose host and port are not the Host header's (letter case
//      and the scheme's own port aside): refused.
//    - An Origin among the trusted ones passes all the same.
//  - Sec-Fetch-Dest "iframe", "frame", "embed" or "object" (letter case
//    aside): refused unless frames are allowed, whatever CrossSite says.
std::optional<std::string> CrossSiteRefusal(const RequestSource& request, const CrossSitePolicy& policy);

// The same for a request, from its headers exactly as the server passed
// them: a request without Host must not take HOST from the server's own
// environment.
std::optional<std::string> CrossSiteRefusal(const TCGIRequest& request, const CrossSitePolicy& policy);

}  // namespace cgi
