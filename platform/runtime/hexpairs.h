// Bytes as a hex list: the form in which the pages and the JSON answer show
// what went to the line and what came back, and in which the head and foot
// fields take bytes in.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Two upper-case hex digits per byte, separated by single spaces
// ("4F 4B 0D 0A"); empty for no bytes.
inline std::string HexPairs(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(bytes.size() * 3);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (!hex.empty()) hex += ' ';
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

}  // namespace platform
