// Hex byte lists: every text gives bytes, never more than it has items.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "uBINHEX/uBINHEX.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TStrHexCtrls hex;
  const std::string bytes = hex.HexListToText(text);
  if (bytes.size() > text.size()) std::abort();
  const int value = hex.HexItemToByte(text.empty() ? std::string("0") : text);
  if (value < 0 || value > 255) std::abort();
  return 0;
}
