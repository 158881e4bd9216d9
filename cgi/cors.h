// Letting a page of another origin read the answers (CORS): a dashboard of
// the site's own on another host sends with fetch, and the browser shows
// it the answer only when the answer names the dashboard's origin. Only an
// origin in [Access] TrustedOrigins is named, never "*": the answers go to
// pages that carry the visitor's password.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cgi/response.h"

namespace cgi {

// Access-Control-Allow-Origin (the Origin header as sent, which is what
// the browser compares), Access-Control-Allow-Credentials and Vary, when
// `origin` is trusted (OriginTrusted); none otherwise.
THeaderList CorsHeaders(std::string_view origin, const std::vector<std::string>& trusted);

// What a preflight gets. A trusted origin: the CORS headers, the methods
// and request headers a page may use, how long the browser may keep that
// (600 s), and Access-Control-Allow-Private-Network when the preflight asks
// for it (`private_network` "true", letter case and blanks aside); it is
// answered with 204 (cgi/answer.h). Any other origin, "null", or none: no
// headers, and the refusal's log line; it is refused with 403.
struct PreflightAnswer {
  THeaderList headers;
  std::string refusal;  // empty when the preflight passes
};
PreflightAnswer AnswerPreflight(std::string_view origin, std::string_view private_network,
                                const std::vector<std::string>& trusted);

}  // namespace cgi
