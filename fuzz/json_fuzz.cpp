// JSON text from any bytes: valid UTF-8, one quoted literal with no raw
// control byte in it, and input that is already valid UTF-8 kept as it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cgi/json.h"

namespace {

// Strict UTF-8 by code point value: no overlong form, no surrogate,
// nothing above U+10FFFF.
bool ValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto lead = static_cast<unsigned char>(s[i]);
    std::size_t length;
    std::uint32_t cp, least;
    if (lead < 0x80) { length = 1; cp = lead; least = 0; }
    else if ((lead & 0xE0) == 0xC0) { length = 2; cp = lead & 0x1F; least = 0x80; }
    else if ((lead & 0xF0) == 0xE0) { length = 3; cp = lead & 0x0F; least = 0x800; }
    else if ((lead & 0xF8) == 0xF0) { length = 4; cp = lead & 0x07; least = 0x10000; }
    else return false;
    if (i + length > s.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(s[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string decoded = cgi::DecodeUtf8Lossy(bytes);
  Require(ValidUtf8(decoded));
  if (ValidUtf8(bytes)) Require(decoded == bytes);
  // Decoding what is already decoded changes nothing.
  Require(cgi::DecodeUtf8Lossy(decoded) == decoded);

  const std::string text = cgi::JsonText(bytes);
  Require(ValidUtf8(text));
  Require(text.size() >= 2 && text.front() == '"' && text.back() == '"');
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    Require(static_cast<unsigned char>(text[i]) >= 0x20);
    // A quote inside is always escaped, and an escape never runs past the end.
    if (text[i] == '\\') {
      Require(i + 2 < text.size());
      ++i;
    } else {
      Require(text[i] != '"');
    }
  }
  return 0;
}
