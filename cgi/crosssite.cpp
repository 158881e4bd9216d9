// The refusal rule, on the header texts and the settings alone.
#include "cgi/crosssite.h"

#include <algorithm>
#include <utility>

#include "cgi/sendby.h"
#include "platform/runtime/text.h"

namespace cgi {
namespace {

using platform::EqualsIgnoringAsciiCase;
using platform::EscapeForLog;
using platform::IsBlank;
using platform::LowerAscii;
using platform::TrimBlanks;

// `host` (lower case) without the port that `scheme` implies.
std::string WithoutDefaultPort(std::string host, std::string_view scheme) {
  const std::string_view port = scheme == "http" ? ":80" : scheme == "https" ? ":443" : "";
  if (!port.empty() && host.size() > port.size() && host.ends_with(port)) host.resize(host.size() - port.size());
  return host;
}

std::string Quoted(std::string_view text) { return text.empty() ? "(empty)" : EscapeForLog(text); }

// The words of a settings text, separated by blanks.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    if (end > i) words.push_back(text.substr(i, end - i));
    i = end;
  }
  return words;
}

bool IsAllow(std::string_view setting) { return EqualsIgnoringAsciiCase(TrimBlanks(setting), "allow"); }

// A host's name and port ("" when it has none). An IPv6 literal keeps its
// brackets; a text that is neither "name[:port]" nor "[literal][:port]" is
// all name, so it matches only itself.
std::pair<std::string_view, std::string_view> SplitHostPort(std::string_view host) {
  std::size_t colon = std::string_view::npos;
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos || (close + 1 < host.size() && host[close + 1] != ':')) return {host, {}};
    colon = close + 1 < host.size() ? close + 1 : std::string_view::npos;
  } else if (host.find(':') == host.rfind(':')) {
    colon = host.find(':');
  }
  if (colon == std::string_view::npos) return {host, {}};
  return {host.substr(0, colon), host.substr(colon + 1)};
}

// Sec-Purpose or Purpose saying that no one asked for the page yet.
bool IsSpeculative(std::string_view purpose) {
  const std::string text = LowerAscii(TrimBlanks(purpose));
  return text.starts_with("prefetch") || text.starts_with("prerender");
}

bool IsFrameDestination(std::string_view dest) {
  const std::string text = LowerAscii(TrimBlanks(dest));
  return text == "iframe" || text == "frame" || text == "embed" || text == "object";
}

// Why a request with Sec-Fetch-Site or Origin is refused by the cross-site
// check; nothing when it passes.
std::optional<std::string> CrossSiteReason(const RequestSource& request, const CrossSitePolicy& policy) {
  const std::string site = LowerAscii(request.sec_fetch_site);
  if (site == "same-origin" || site == "none") return std::nullopt;

  std::string reason;
  if (site == "cross-site" || site == "same-site") {
    reason = "Sec-Fetch-Site is " + site + ", " +
             (request.origin.empty() ? std::string("no Origin") : "Origin " + Quoted(request.origin));
  } else if (request.origin.empty()) {
    // Neither header: no browser asked on a page's behalf (curl, a script).
    return std::nullopt;
  } else if (EqualsIgnoringAsciiCase(request.origin, "null")) {
    reason = "Origin is null";
  } else {
    const std::string origin = NormalOrigin(request.origin);
    const std::size_t sep = origin.find("://");
    const std::string scheme = sep == std::string::npos ? "" : origin.substr(0, sep);
    if (sep != std::string::npos && origin.substr(sep + 3) == WithoutDefaultPort(LowerAscii(request.host), scheme)) {
      return std::nullopt;
    }
    reason = "Origin " + Quoted(request.origin) + " is not Host " + Quoted(request.host);
  }
  if (OriginTrusted(request.origin, policy.trusted)) return std::nullopt;
  return "refused a cross-site request: " + reason;
}

}  // namespace

std::string NormalOrigin(std::string_view origin) {
  std::string text = LowerAscii(origin);
  if (text.ends_with('/')) text.pop_back();
  const std::size_t sep = text.find("://");
  if (sep == std::string::npos) return text;
  const std::string scheme = text.substr(0, sep);
  return scheme + "://" + WithoutDefaultPort(text.substr(sep + 3), scheme);
}

bool OriginTrusted(std::string_view origin, const std::vector<std::string>& trusted) {
  // "null" (a sandboxed or local page) has no scheme, and matches no entry.
  const std::string normal = NormalOrigin(origin);
  return normal.find("://") != std::string::npos &&
         std::find(trusted.begin(), trusted.end(), normal) != trusted.end();
}

CrossSitePolicy CrossSitePolicyFromSettings(const AccessTexts& texts) {
  CrossSitePolicy policy;
  policy.check = !IsAllow(texts.CrossSite);
  for (const std::string_view origin : Words(texts.TrustedOrigins)) policy.trusted.push_back(NormalOrigin(origin));
  policy.frames = !IsAllow(texts.Framing);
  for (const std::string_view host : Words(texts.Hosts)) policy.hosts.push_back(LowerAscii(host));
  policy.post_only = PostOnlyFromSetting(texts.SendBy).value_or(false);
  return policy;
}

bool HostListed(std::string_view host, const std::vector<std::string>& hosts) {
  if (host.empty()) return false;
  const std::string lower = LowerAscii(host);
  const auto [name, port] = SplitHostPort(lower);
  for (const std::string& entry : hosts) {
    const auto [entry_name, entry_port] = SplitHostPort(entry);
    if (entry_name != name) continue;
    if (entry_port.empty()) return true;
    if (port.empty() ? entry_port == "80" || entry_port == "443" : entry_port == port) return true;
  }
  return false;
}

std::optional<std::string> CrossSiteRefusal(const RequestSource& request, const CrossSitePolicy& policy) {
  // A prefetch comes from whatever page the browser was on, and none of the
  // cross-site headers shows it (Sec-Fetch-Site is "none").
  if (IsSpeculative(request.sec_purpose)) {
    return "refused a prefetch: Sec-Purpose is " + EscapeForLog(request.sec_purpose);
  }
  if (IsSpeculative(request.purpose)) return "refused a prefetch: Purpose is " + EscapeForLog(request.purpose);
  // A name rebound to the gateway's address makes every other header look
  // like the gateway's own; only Host still names the page's site.
  if (!policy.hosts.empty() && !HostListed(request.host, policy.hosts)) {
    return request.host.empty()
               ? "refused a request for another host: no Host header, and [Access] Hosts is set"
               : "refused a request for another host: Host \"" + EscapeForLog(request.host) +
                     "\" is not in [Access] Hosts";
  }
  if (policy.check) {
    if (auto reason = CrossSiteReason(request, policy)) return reason;
  }
  // A form in a frame is sent as the gateway's own, by a click that the
  // page around it may have lured.
  if (policy.frames && IsFrameDestination(request.sec_fetch_dest)) {
    return "refused a framed request: Sec-Fetch-Dest is " + EscapeForLog(request.sec_fetch_dest);
  }
  return std::nullopt;
}

std::optional<std::string> CrossSiteRefusal(const TCGIRequest& request, const CrossSitePolicy& policy) {
  const std::string site = request.HeaderVariable("HTTP_SEC_FETCH_SITE"), origin = request.HeaderVariable("HTTP_ORIGIN"),
                    host = request.HeaderVariable("HTTP_HOST"), dest = request.HeaderVariable("HTTP_SEC_FETCH_DEST"),
                    sec_purpose = request.HeaderVariable("HTTP_SEC_PURPOSE"),
                    purpose = request.HeaderVariable("HTTP_PURPOSE");
  return CrossSiteRefusal({site, origin, host, dest, sec_purpose, purpose}, policy);
}

}  // namespace cgi
