// The text helpers that build a new string.
#include "platform/runtime/text.h"

namespace platform {
namespace {

// `text` with `each(out, c)` deciding what every byte c becomes.
template <class Each>
std::string EscapeEach(std::string_view text, Each each) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) each(out, c);
  return out;
}

// The reference of a byte that HTML reads as markup (& < > "); null for any
// other byte.
const char* MarkupReference(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    default: return nullptr;
  }
}

// The parameter must be unsigned: where plain char is signed, bytes from 0x80 up would be
// negative, pass the test below 0x20 and count as controls.
bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

void AppendByteEscape(std::string& out, unsigned char byte, HexLetters letters) {
  out += "\\x";
  AppendHexByte(out, byte, letters);
}

}  // namespace

std::string LowerAscii(std::string_view text) {
  return EscapeEach(text, [](std::string& out, char c) { out += ToLowerAscii(c); });
}

// The thresholds 0x80, 0x800 and 0x10000 pick the shortest form. A surrogate is not caught here
// and would come out as three bytes.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
    return;
  }
  // The lead byte's marker and payload bits, then six bits per trail byte.
  const int trails = c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
  // Indexed by the number of trail bytes; entry 0 is never read, because one-byte characters have
  // returned above.
  static constexpr unsigned char kLead[] = {0, 0xC0, 0xE0, 0xF0};
  // U+FF61 has two trail bytes: 0xE0 | 0xF gives EF, then the six-bit groups 0x3D and 0x21 give BD
  // and A1.
  out += static_cast<char>(kLead[trails] | (c >> (6 * trails)));
  for (int k = trails - 1; k >= 0; --k) out += static_cast<char>(0x80 | ((c >> (6 * k)) & 0x3F));
}

void AppendHexByte(std::string& out, unsigned char byte, HexLetters letters) {
  const char* digits = letters == HexLetters::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  out += digits[byte >> 4];
  out += digits[byte & 0xF];
}

std::string HexPairs(std::string_view bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 3);
  for (const char c : bytes) {
    if (!hex.empty()) hex += ' ';
    AppendHexByte(hex, static_cast<unsigned char>(c), HexLetters::kUpper);
  }
  return hex;
}

namespace {

// The escapes of `text`, each byte given to `put` as it reads; where the
// first broken escape starts, or nothing.
template <class Put>
std::optional<std::size_t> ReadEscapes(std::string_view text, Put put) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      put(text[i]);
      continue;
    }
    // A backslash at the very end yields a NUL here, which matches no case (case '0' is the digit)
    // and so counts as broken.
    const char kind = i + 1 < text.size() ? text[i + 1] : '\0';
    switch (kind) {
      case 'r': put('\r'); break;
      case 'n': put('\n'); break;
      case 't': put('\t'); break;
      case '\\': put('\\'); break;
      case '0': put('\0'); break;
      case 'x': {
        const int high = i + 2 < text.size() ? HexDigitValue(text[i + 2]) : -1;
        const int low = i + 3 < text.size() ? HexDigitValue(text[i + 3]) : -1;
        // `i` still points at the backslash, so the offset returned is where the escape starts;
        // bytes already given to `put` are not taken back.
        if (high < 0 || low < 0) return i;
        put(static_cast<char>(high * 16 + low));
        // Skips the two digits only; the step after the switch skips the 'x' and the loop's own
        // step the backslash, four bytes in all.
        i += 2;
        break;
      }
      default:
        return i;
    }
    ++i;
  }
  return std::nullopt;
}

}  // namespace

Unescaped Unescape(std::string_view text) {
  Unescaped out;
  out.bytes.reserve(text.size());
  out.broken = ReadEscapes(text, [&](char c) { out.bytes += c; });
  return out;
}

std::optional<std::size_t> BrokenEscape(std::string_view text) {
  // Shares the reader with Unescape, so both accept the same escapes and report the same offset.
  return ReadEscapes(text, [](char) {});
}

std::string HtmlEncode(std::string_view text) {
  return EscapeEach(text, [](std::string& out, char c) {
    if (const char* reference = MarkupReference(c)) {
      out += reference;
    } else {
      out += c;
    }
  });
}

std::string HtmlEncodeShowingControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    // Needs three bytes at once, hence the index loop instead of EscapeEach. No later branch would
    // escape these bytes, all being 0x80 or above.
    if (StartsWithBidiControl(text.substr(i))) {
      for (const char b : text.substr(i, 3)) AppendByteEscape(out, static_cast<unsigned char>(b), HexLetters::kUpper);
      i += 2;  // and the loop's step: all three
    } else if (const char* reference = MarkupReference(c)) {
      out += reference;
    } else if (c == '\'') {
      // Kept out of MarkupReference because HtmlEncode uses that too and must leave the apostrophe
      // as it is.
      out += "&#39;";
    } else if (IsControl(byte) && c != '\t' && c != '\n' && c != '\r') {
      AppendByteEscape(out, byte, HexLetters::kUpper);
    } else {
      out += c;
    }
  }
  return out;
}

std::string EscapeForLog(std::string_view text) {
  return EscapeEach(text, [](std::string& out, char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Escaping the backslash keeps the output unambiguous: a typed \x1b becomes \x5cx1b, while a
    // real 0x1B byte becomes \x1b.
    if (byte < 0x20 || byte > 0x7E || c == '\\') {
      AppendByteEscape(out, byte, HexLetters::kLower);
    } else {
      out += c;
    }
  });
}

}  // namespace platform
