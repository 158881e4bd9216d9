// The cross-site rule, on the header texts alone.
#include "cgi/crosssite.h"

#include <algorithm>

namespace cgi {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// `host` (lower case) without the port that `scheme` implies.
std::string WithoutDefaultPort(std::string host, std::string_view scheme) {
  const std::string_view port = scheme == "http" ? ":80" : scheme == "https" ? ":443" : "";
  if (!port.empty() && host.size() > port.size() && host.ends_with(port)) host.resize(host.size() - port.size());
  return host;
}

std::string Quoted(std::string_view text) { return text.empty() ? "(empty)" : EscapeForLog(text); }

}  // namespace

std::string EscapeForLog(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || c == '\\') {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::string NormalOrigin(std::string_view origin) {
  std::string text = Lower(origin);
  if (text.ends_with('/')) text.pop_back();
  const std::size_t sep = text.find("://");
  if (sep == std::string::npos) return text;
  const std::string scheme = text.substr(0, sep);
  return scheme + "://" + WithoutDefaultPort(text.substr(sep + 3), scheme);
}

CrossSitePolicy CrossSitePolicyFromSettings(std::string_view cross_site, std::string_view trusted_origins) {
  CrossSitePolicy policy;
  policy.check = Lower(Trimmed(cross_site)) != "allow";
  std::size_t i = 0;
  while (i < trusted_origins.size()) {
    while (i < trusted_origins.size() && IsBlank(trusted_origins[i])) ++i;
    std::size_t end = i;
    while (end < trusted_origins.size() && !IsBlank(trusted_origins[end])) ++end;
    if (end > i) policy.trusted.push_back(NormalOrigin(trusted_origins.substr(i, end - i)));
    i = end;
  }
  return policy;
}

std::optional<std::string> CrossSiteRefusal(const RequestSource& request, const CrossSitePolicy& policy) {
  if (!policy.check) return std::nullopt;
  const std::string site = Lower(request.sec_fetch_site);
  if (site == "same-origin" || site == "none") return std::nullopt;

  std::string reason;
  if (site == "cross-site" || site == "same-site") {
    reason = "Sec-Fetch-Site is " + site + ", " +
             (request.origin.empty() ? std::string("no Origin") : "Origin " + Quoted(request.origin));
  } else if (request.origin.empty()) {
    // Neither header: no browser asked on a page's behalf (curl, a script).
    return std::nullopt;
  } else if (Lower(request.origin) == "null") {
    reason = "Origin is null";
  } else {
    const std::string origin = NormalOrigin(request.origin);
    const std::size_t sep = origin.find("://");
    const std::string scheme = sep == std::string::npos ? "" : origin.substr(0, sep);
    if (sep != std::string::npos && origin.substr(sep + 3) == WithoutDefaultPort(Lower(request.host), scheme)) {
      return std::nullopt;
    }
    reason = "Origin " + Quoted(request.origin) + " is not Host " + Quoted(request.host);
  }
  // A trusted origin passes; "null" (a sandboxed or local page) is no
  // origin anyone can be trusted as.
  const std::string origin = NormalOrigin(request.origin);
  if (origin.find("://") != std::string::npos &&
      std::find(policy.trusted.begin(), policy.trusted.end(), origin) != policy.trusted.end()) {
    return std::nullopt;
  }
  return "refused a cross-site request: " + reason;
}

}  // namespace cgi
