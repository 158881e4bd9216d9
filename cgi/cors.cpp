// The CORS headers, on the Origin header and the trusted origins alone.
#include "cgi/cors.h"

#include "cgi/crosssite.h"
#include "platform/runtime/text.h"

namespace cgi {

THeaderList CorsHeaders(std::string_view origin, const std::vector<std::string>& trusted) {
  if (!OriginTrusted(origin, trusted)) return {};
  // The answer differs by Origin: a cache must not hand one origin's copy
  // to another.
  return {{"Access-Control-Allow-Origin", std::string(origin)},
          {"Access-Control-Allow-Credentials", "true"},
          {"Vary", "Origin"}};
}

PreflightAnswer AnswerPreflight(std::string_view origin, std::string_view private_network,
                                const std::vector<std::string>& trusted) {
  if (!OriginTrusted(origin, trusted)) {
    return {{},
            origin.empty() ? std::string("refused a preflight: no Origin")
                           : "refused a preflight: Origin \"" + platform::EscapeForLog(origin) +
                                 "\" is not in [Access] TrustedOrigins"};
  }
  THeaderList headers = CorsHeaders(origin, trusted);
  headers.emplace_back("Access-Control-Allow-Methods", "GET, POST");
  // Accept asks for the JSON answer; Content-Type other than a form's
  // (application/json) is what makes a browser ask first.
  headers.emplace_back("Access-Control-Allow-Headers", "Content-Type, Accept");
  headers.emplace_back("Access-Control-Max-Age", "600");
  // Chromium asks before a public page reaches an address on a private
  // network.
  if (platform::EqualsIgnoringAsciiCase(platform::TrimBlanks(private_network), "true")) {
    headers.emplace_back("Access-Control-Allow-Private-Network", "true");
  }
  return {std::move(headers), {}};
}

}  // namespace cgi
