// The refusal rule over any header texts and settings: it never fails, a
// reason it gives is one line of printable ASCII, and what must
// always be refused is: a prefetch, a framed request unless Framing=allow,
// a Host that a set Hosts does not name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cgi/crosssite.h"
#include "platform/runtime/text.h"

namespace {

// The pieces of the input, in this order, separated by zero bytes: those of
// the first seeds first, so that they keep their meaning.
enum Piece { kSite, kOrigin, kHost, kCrossSite, kTrusted, kDest, kSecPurpose, kPurpose, kFraming, kHosts, kPieces };

// A host's name as a person reads it: up to the first "]" of an IPv6
// literal, else up to the first ":". Two Hosts whose names differ so are
// never the same host, whatever their ports.
std::string HostName(std::string_view host) {
  const std::string lower = platform::LowerAscii(host);
  const std::size_t end = lower.starts_with('[') ? lower.find(']') : lower.find(':');
  return end == std::string::npos ? lower : lower.substr(0, end + (lower.starts_with('[') ? 1 : 0));
}

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ' || text[i] == '\t') {
      if (i > start) words.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return words;
}

bool StartsWith(const std::optional<std::string>& refusal, std::string_view prefix) {
  return refusal && refusal->starts_with(prefix);
}

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view piece[kPieces];
  for (int i = 0; i < kPieces; ++i) {
    const std::size_t cut = i < kPieces - 1 ? input.find('\0') : std::string_view::npos;
    piece[i] = input.substr(0, cut);
    input = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  }
  const cgi::CrossSitePolicy policy =
      cgi::CrossSitePolicyFromSettings({.CrossSite = std::string(piece[kCrossSite]),
                                        .TrustedOrigins = std::string(piece[kTrusted]),
                                        .Framing = std::string(piece[kFraming]),
                                        .Hosts = std::string(piece[kHosts])});
  const auto refusal = cgi::CrossSiteRefusal(
      {piece[kSite], piece[kOrigin], piece[kHost], piece[kDest], piece[kSecPurpose], piece[kPurpose]}, policy);
  if (refusal) {
    for (const char c : *refusal) Require(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7E);
  }

  const bool prefetch = piece[kSecPurpose].starts_with("prefetch") || piece[kPurpose].starts_with("prefetch");
  if (prefetch) Require(StartsWith(refusal, "refused a prefetch: "));

  const std::string_view dest = piece[kDest];
  const bool framed = dest == "iframe" || dest == "frame" || dest == "embed" || dest == "object";
  if (framed && piece[kFraming].empty()) Require(refusal.has_value());
  if (piece[kFraming] == "allow") Require(!StartsWith(refusal, "refused a framed request: "));

  const std::vector<std::string_view> hosts = Words(piece[kHosts]);
  if (!hosts.empty()) {
    bool named = false, listed = false;
    for (const std::string_view entry : hosts) {
      named = named || HostName(entry) == HostName(piece[kHost]);
      listed = listed || entry == piece[kHost];
    }
    if (!named || piece[kHost].empty()) Require(refusal.has_value());
    if (listed && !piece[kHost].empty()) Require(!StartsWith(refusal, "refused a request for another host: "));
  }

  // With every check off that the settings can turn off, and no prefetch,
  // nothing is refused.
  if (piece[kCrossSite] == "allow" && piece[kFraming] == "allow" && hosts.empty() && piece[kSecPurpose].empty() &&
      piece[kPurpose].empty()) {
    Require(!refusal);
  }
  return 0;
}
