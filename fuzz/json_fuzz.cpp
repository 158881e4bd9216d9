// JSON text from any bytes: valid UTF-8, one quoted literal with no raw
// control byte in it, and input that is already valid UTF-8 kept as it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cgi/json.h"
#include "tests/support/utf8.h"

namespace {

using testsupport::ValidUtf8;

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
