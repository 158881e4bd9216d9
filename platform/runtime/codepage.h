// The system code page: Shift-JIS (code page 932). Every rule that must not
// mistake the second byte of a double-byte character for an ASCII character
// asks here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// True for the bytes that open a double-byte character: 0x81-0x9F, 0xE0-0xFC.
constexpr bool IsLeadByte(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// True for the bytes that can close a double-byte character: 0x40-0x7E,
// 0x80-0xFC.
constexpr bool IsTrailByte(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

// Byte length of the character that starts at `pos`: 2 for a lead byte that
// has a byte after it, else 1. `pos` must be inside `text`.
constexpr std::size_t CharLength(std::string_view text, std::size_t pos) {
  return IsLeadByte(static_cast<unsigned char>(text[pos])) && pos + 1 < text.size() ? 2 : 1;
}

// Like CharLength, but a lead byte starts a double-byte character only when
// a byte that can close one follows; otherwise it is a character of its own.
// For searches that must find ASCII text in a page of any encoding: in UTF-8
// text a byte in the lead range is often followed by "<".
constexpr std::size_t PairedCharLength(std::string_view text, std::size_t pos) {
  return CharLength(text, pos) == 2 && IsTrailByte(static_cast<unsigned char>(text[pos + 1])) ? 2 : 1;
}

// Text of the code page as UTF-8, decoded as browsers decode Shift-JIS:
// 0x00-0x80 as themselves, 0xA1-0xDF as half-width katakana, a lead and a
// trail byte as the character of code page 932 (its user-defined area as
// the Private Use Area). Every byte that is no character there shows as
// U+FFFD, never dropped: 0xA0 and 0xFD-0xFF, a lead byte at the end or
// before a byte that cannot close it, and a pair the page does not define.
// An ASCII byte behind a lead byte that cannot pair with it is a character
// of its own.
std::string CodePageToUtf8(std::string_view bytes);

}  // namespace platform
