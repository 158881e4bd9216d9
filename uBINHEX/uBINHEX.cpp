// Hex byte lists ("02 0d") to bytes, the way the form's head and foot
// fields are read.
#include "uBINHEX/uBINHEX.h"

#include <algorithm>
#include <string_view>

#include "platform/runtime/codepage.h"
#include "platform/runtime/text.h"

namespace {

// Codes 1 to 32 separate items; code 0 does not, it is an ordinary byte.
bool IsSeparator(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 1 && u <= 32;
}

std::size_t SkipSeparators(std::string_view text, std::size_t i) {
  while (i < text.size() && IsSeparator(text[i])) ++i;
  return i;
}

// Only an item's first two characters count (HexItemToByte), and they take
// at most four bytes: an item is kept cut to that, so that a long list or a
// long item costs no more memory than the bytes it gives.
constexpr std::size_t kItemBytes = 4;

// A quoted item starting at the quote at `i`. A quote that is never closed
// runs to the end of the text and keeps every character up to it: the user
// still meant those characters, and dropping the last one would turn "12
// into 01.
std::string TakeQuoted(std::string_view text, std::size_t& i) {
  std::string item;
  ++i;
  while (i < text.size()) {
    if (text[i] == '"') {
      ++i;
      if (i >= text.size() || text[i] != '"') return item;
    }
    const std::size_t len = platform::CharLength(text, i);
    if (item.size() < kItemBytes) item.append(text.substr(i, len));
    i += len;
  }
  return item;
}

std::string TakePlain(std::string_view text, std::size_t& i) {
  const std::size_t start = i;
  while (i < text.size() && text[i] != ',' && !IsSeparator(text[i])) i += platform::CharLength(text, i);
  return std::string(text.substr(start, std::min(i - start, kItemBytes)));
}

// Calls take(item) for every item of the list, in order.
template <class Take>
void ForEachItem(std::string_view text, Take take) {
  std::size_t i = SkipSeparators(text, 0);
  while (i < text.size()) {
    take(text[i] == '"' ? TakeQuoted(text, i) : TakePlain(text, i));
    i = SkipSeparators(text, i);
    if (i < text.size() && text[i] == ',') i = SkipSeparators(text, i + 1);
  }
}

// Text that is not a hexadecimal digit counts as 0.
int DigitValue(char c) { return std::max(platform::HexDigitValue(c), 0); }

}  // namespace

std::string TStrHexCtrls::HexListToText(std::string_view list) const {
  std::string bytes;
  ForEachItem(list, [&](const std::string& item) {
    if (!item.empty()) bytes.push_back(static_cast<char>(HexItemToByte(item) & 0xFF));
  });
  return bytes;
}

int TStrHexCtrls::HexItemToByte(const std::string& item) const {
  std::size_t kept = 0;
  for (int chars = 0; chars < 2 && kept < item.size(); ++chars) kept += platform::CharLength(item, kept);

  // Every byte but the last sets the accumulator rather than shifting it, so
  // only the last two bytes kept decide the value: the trail byte of a
  // double-byte character can count as a digit.
  int value = 0;
  for (std::size_t i = 0; i < kept; ++i) {
    const int digit = DigitValue(item[i]);
    value = i + 1 < kept ? 16 * digit : value + digit;
  }
  return value;
}

StrictHexList ReadStrictHexList(std::string_view list) {
  StrictHexList out;
  std::size_t i = 0;
  while (i < list.size()) {
    if (list[i] == ',' || IsSeparator(list[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < list.size() && list[end] != ',' && !IsSeparator(list[end])) ++end;
    const std::string_view item = list.substr(i, end - i);
    const bool hex = item.size() <= 2 && std::all_of(item.begin(), item.end(), [](char c) {
      return platform::HexDigitValue(c) >= 0;
    });
    if (!hex) {
      out.stray = std::string(item);
      return out;
    }
    int value = 0;
    for (const char c : item) value = value * 16 + platform::HexDigitValue(c);
    out.bytes += static_cast<char>(value);
    i = end;
  }
  return out;
}
