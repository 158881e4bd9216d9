// The cross-site rule over any header texts and settings: it never fails,
// and a reason it gives is one line with no control byte in it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cgi/crosssite.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Five texts separated by zero bytes: Sec-Fetch-Site, Origin, Host,
  // CrossSite, TrustedOrigins.
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view piece[5];
  for (int i = 0; i < 5; ++i) {
    const std::size_t cut = i < 4 ? input.find('\0') : std::string_view::npos;
    piece[i] = input.substr(0, cut);
    input = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  }
  const cgi::CrossSitePolicy policy = cgi::CrossSitePolicyFromSettings(piece[3], piece[4]);
  const auto refusal = cgi::CrossSiteRefusal({piece[0], piece[1], piece[2]}, policy);
  if (refusal) {
    for (const char c : *refusal) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
    }
  }
  return 0;
}
