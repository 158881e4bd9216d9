// The cross-site rule: a browser sends what a page asks it to send, to any
// address, so a request that a page from elsewhere made it send is refused.
// Browsers say where a request comes from (Sec-Fetch-Site, else Origin);
// this decides from those headers and the site's settings alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cgi {

struct CrossSitePolicy {
  bool check = true;                 // off only with [Access] CrossSite=allow
  std::vector<std::string> trusted;  // origins that pass, in NormalOrigin form
};

// The policy the two settings texts ask for: `cross_site` "allow" (letter
// case and surrounding blanks aside) turns the check off, anything else
// leaves it on; `trusted_origins` lists origins separated by blanks.
CrossSitePolicy CrossSitePolicyFromSettings(std::string_view cross_site, std::string_view trusted_origins);

// "scheme://host[:port]" in ASCII lower case, without the port when it is
// the scheme's own (80 for http, 443 for https) and without a trailing "/".
std::string NormalOrigin(std::string_view origin);

// The three request headers the rule looks at, as the CGI variables
// HTTP_SEC_FETCH_SITE, HTTP_ORIGIN and HTTP_HOST carry them.
struct RequestSource {
  std::string_view sec_fetch_site;
  std::string_view origin;
  std::string_view host;
};

// Nothing when the request passes; otherwise why it is refused, one line
// without control bytes (those of the headers are written as \xNN).
//  - Sec-Fetch-Site "cross-site" or "same-site": refused.
//  - "same-origin" or "none": passes. Absent, empty or another value: the
//    Origin decides. No Origin (or an empty one): passes. "null", or an
//    origin whose host and port are not the Host header's (letter case and
//    the scheme's own port aside): refused.
//  - An Origin among the trusted ones passes all the same.
std::optional<std::string> CrossSiteRefusal(const RequestSource& request, const CrossSitePolicy& policy);

// Control bytes and "\" as \xNN, so that a header's text cannot end or forge
// a log line.
std::string EscapeForLog(std::string_view text);

}  // namespace cgi
