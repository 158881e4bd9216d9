// Small text helpers, side by side: ASCII letter case, blanks, hex digits,
// and the three escapers. All of them work on bytes and know nothing of
// Shift-JIS: a rule that must not take the second byte of a double-byte
// character for an ASCII one walks characters itself (codepage.h) and asks
// these only for the single bytes it has found.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// ---- ASCII letter case ------------------------------------------------------

// `c` with an ASCII capital made small; every other byte as it is.
constexpr char ToLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` with ASCII capitals made small; every other byte as it is.
std::string LowerAscii(std::string_view text);

// True when `a` and `b` differ at most in the letter case of ASCII letters.
constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
  }
  return true;
}

// ---- Blanks -----------------------------------------------------------------

// A space or a tab: what surrounds header words and settings names and
// values without being part of them.
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// `text` without the spaces and tabs at either end (nothing else is cut:
// not CR, LF or other control bytes).
constexpr std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// ---- Hex digits -------------------------------------------------------------

// The value 0-15 of a hex digit in either letter case; -1 for any other byte.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

enum class HexLetters { kLower, kUpper };

// Appends the byte's two hex digits to `out`, the high one first.
void AppendHexByte(std::string& out, unsigned char byte, HexLetters letters);

// Appends the UTF-8 bytes of the code point `c` (at most U+10FFFF, no
// surrogate: the caller's to check).
void AppendUtf8(std::string& out, char32_t c);

// Two upper-case hex digits per byte, separated by single spaces
// ("4F 4B 0D 0A"); empty for no bytes. The form in which the page and the
// JSON answer show what went to the line and what came back, and which the
// head and foot fields take back.
std::string HexPairs(std::string_view bytes);

// Text with the backslash escapes people type for control bytes, as bytes:
// \r \n \t \\ \0 and \xHH (exactly two hex digits, either case). Every
// other byte stands for itself.
struct Unescaped {
  std::string bytes;
  // Where the first broken escape starts (a backslash followed by anything
  // else, or by nothing), as a byte offset into the text; nothing when
  // every escape was whole, and only then do `bytes` count.
  std::optional<std::size_t> broken;
};
Unescaped Unescape(std::string_view text);
// Where Unescape finds the first broken escape, without making the bytes.
std::optional<std::size_t> BrokenEscape(std::string_view text);

// ---- Escapers ---------------------------------------------------------------
// Three, each for one reader, with outputs that readers already rely on byte
// for byte. The error replies' escaper changes no byte that can close a
// double-byte character; the page's changes one only inside the bytes of a
// bidirectional control (below); the log's shows every byte outside
// printable ASCII escaped. A JSON string literal is written where the JSON
// answer is made (cgi/json.h, JsonString), with AppendHexByte's digits.

// True when `text` starts with the UTF-8 bytes of a Unicode bidirectional
// control: U+200E, U+200F (E2 80 8E-8F), U+202A-U+202E (E2 80 AA-AE) or
// U+2066-U+2069 (E2 81 A6-A9). Each is three bytes long. Found by its bytes
// alone, whatever stands before them: a UTF-8 reader starts a character at
// E2 whatever came before, so no earlier byte can make them harmless.
constexpr bool StartsWithBidiControl(std::string_view text) {
  if (text.size() < 3 || text[0] != '\xE2') return false;
  const auto second = static_cast<unsigned char>(text[1]), third = static_cast<unsigned char>(text[2]);
  if (second == 0x80) return (third >= 0x8E && third <= 0x8F) || (third >= 0xAA && third <= 0xAE);
  return second == 0x81 && third >= 0xA6 && third <= 0xA9;
}

// For the error replies (cgi/errorpages): & < > and the double quote as
// character references; every other byte as it is.
std::string HtmlEncode(std::string_view text);

// For the template page's markers (uMain): the device's answer and the
// program's own texts, where every byte must show, none may make markup and
// none may turn the page's text around: & < > " ' as &amp; &lt; &gt; &quot;
// &#39;; tab, LF and CR as they are; every other byte below 0x20, and 0x7F,
// as \x and two upper-case hex digits; each byte of a bidirectional control
// (StartsWithBidiControl) the same way (U+202E as \xE2\x80\xAE); all other
// bytes as they are. Shift-JIS text keeps its bytes but where they happen
// to spell such a control.
std::string HtmlEncodeShowingControls(std::string_view text);

// For the error log (the refusal reasons of cgi/crosssite): one line of
// plain ASCII whatever a header held, so that no byte reaches a terminal
// or a log viewer raw (0x9B, say, which some take for a control sequence).
// Every byte outside 0x20-0x7E, and the backslash, as \x and two lower-case
// hex digits; all other bytes as they are.
std::string EscapeForLog(std::string_view text);

}  // namespace platform
