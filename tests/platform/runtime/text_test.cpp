// The small text helpers: letter case, blanks, hex digits and the three
// escapers, each against its one-line contract.
#include "platform/runtime/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>

#include "platform/runtime/codepage.h"

namespace {

using platform::HexLetters;

std::string Byte(int b) { return std::string(1, static_cast<char>(b)); }

TEST(LowerAscii, MakesOnlyAsciiCapitalsSmall) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"Sec-Fetch-SITE", "sec-fetch-site"},
      {"@AZ[`az{", "@az[`az{"},              // the bytes around the letters stay
      {"\xC1\xC9", "\xC1\xC9"},              // Latin-1 capitals are no ASCII
      {"\x82\x60\x82\x61", "\x82\x60\x82\x61"},  // Shift-JIS text as it stands
      {std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const auto& [text, lower] : cases) EXPECT_EQ(platform::LowerAscii(text), lower) << text;
}

TEST(EqualsIgnoringAsciiCase, LetterCaseOfAsciiLettersAloneDoesNotCount) {
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"", "", true},
      {"GET", "get", true},
      {"Content-Type", "CONTENT-type", true},
      {"GET", "GE", false},
      {"GE", "GET", false},
      {"@", "`", false},  // 0x40 and 0x60 differ by the case bit, but are no letters
      {"[", "{", false},
      {"\xC1", "\xE1", false},
      {std::string("a\0", 2), "a", false},
  };
  for (const auto& [a, b, equal] : cases) EXPECT_EQ(platform::EqualsIgnoringAsciiCase(a, b), equal) << a << " " << b;
}

TEST(TrimBlanks, CutsSpacesAndTabsAtEitherEndOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t ", ""},
      {" \tallow\t ", "allow"},
      {"a b", "a b"},
      {"\r allow \n", "\r allow \n"},  // line ends and other control bytes stay
      {std::string("\0 x", 3), std::string("\0 x", 3)},
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(platform::TrimBlanks(text), trimmed) << text;
}

TEST(HexDigitValue, DigitsInEitherCaseAndNothingAroundThem) {
  const std::pair<char, int> cases[] = {
      {'0', 0},  {'9', 9},   {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'/', -1},     {':', -1},
      {'@', -1}, {'G', -1},  {'`', -1}, {'g', -1}, {' ', -1}, {'\0', -1}, {'\xB0', -1}, {'\xC1', -1},
  };
  for (const auto& [c, value] : cases) EXPECT_EQ(platform::HexDigitValue(c), value) << c;
}

TEST(AppendHexByte, EveryByteReadsBackInTheLetterCaseAskedFor) {
  for (int b = 0; b < 256; ++b) {
    for (const HexLetters letters : {HexLetters::kLower, HexLetters::kUpper}) {
      std::string digits = "x";
      platform::AppendHexByte(digits, static_cast<unsigned char>(b), letters);
      ASSERT_EQ(digits.size(), 3u);
      EXPECT_EQ(platform::HexDigitValue(digits[1]) * 16 + platform::HexDigitValue(digits[2]), b) << digits;
      const char* other_case = letters == HexLetters::kLower ? "ABCDEF" : "abcdef";
      EXPECT_EQ(digits.find_first_of(other_case), std::string::npos) << digits;
    }
  }
}

// One input, three readers: what the error replies, the template page and
// the error log make of it.
TEST(Escapers, EachKeepsItsReadersForm) {
  struct Case {
    std::string text, html, page, log;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"PWR=01", "PWR=01", "PWR=01", "PWR=01"},
      {"&", "&amp;", "&amp;", "&"},
      {"<", "&lt;", "&lt;", "<"},
      {">", "&gt;", "&gt;", ">"},
      {"\"", "&quot;", "&quot;", "\""},
      {"'", "'", "&#39;", "'"},
      {"\\", "\\", "\\", "\\x5c"},
      {"\t\n\r", "\t\n\r", "\t\n\r", "\\x09\\x0a\\x0d"},
      {std::string("\0", 1), std::string("\0", 1), "\\x00", "\\x00"},
      {"\x1b[0m", "\x1b[0m", "\\x1B[0m", "\\x1b[0m"},
      {"\x7f", "\x7f", "\\x7F", "\\x7f"},
      {"\x80\x9b\xff", "\x80\x9b\xff", "\x80\x9b\xff", "\\x80\\x9b\\xff"},
      {"\xE2\x80\xAEKO", "\xE2\x80\xAEKO", "\\xE2\\x80\\xAEKO", "\\xe2\\x80\\xaeKO"},
      {"<OK & \"1\">", "&lt;OK &amp; &quot;1&quot;&gt;", "&lt;OK &amp; &quot;1&quot;&gt;", "<OK & \"1\">"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::HtmlEncode(c.text), c.html) << c.text;
    EXPECT_EQ(platform::HtmlEncodeShowingControls(c.text), c.page) << c.text;
    EXPECT_EQ(platform::EscapeForLog(c.text), c.log) << c.text;
  }
}

// The log's line is plain ASCII: every byte outside 0x20-0x7E (control
// bytes, 0x9B, the bytes of U+202E and of Shift-JIS alike) and the
// backslash, each on its own.
TEST(EscapeForLog, EveryByteOutsidePrintableAsciiAndTheBackslashBecomeTheirOwnHexEscape) {
  for (int b = 0; b < 256; ++b) {
    const std::string log = platform::EscapeForLog(Byte(b));
    if (b >= 0x20 && b <= 0x7E && b != '\\') {
      EXPECT_EQ(log, Byte(b));
      continue;
    }
    ASSERT_EQ(log.size(), 4u) << b;
    EXPECT_EQ(log.substr(0, 2), "\\x") << b;
    EXPECT_EQ(std::stoi(log.substr(2), nullptr, 16), b) << log;
    EXPECT_EQ(log.find_first_of("ABCDEF"), std::string::npos) << "lower-case digits: " << log;
  }
}

// Shift-JIS text goes through the page's escapers untouched: a changed
// second byte would break its character. (The log shows no byte above 0x7E
// as it is.)
TEST(Escapers, LeaveTheSecondByteOfADoubleByteCharacterAlone) {
  for (int b = 0; b < 256; ++b) {
    if (!platform::IsTrailByte(static_cast<unsigned char>(b))) continue;
    const std::string pair = "\x82" + Byte(b);
    EXPECT_EQ(platform::HtmlEncode(pair), pair) << b;
    EXPECT_EQ(platform::HtmlEncodeShowingControls(pair), pair) << b;
  }
}

// Each bidirectional control in the page's text shows as its bytes' escapes,
// wherever it stands, and the text around it keeps its bytes: UTF-8,
// Shift-JIS, and the characters next to the controls in Unicode.
TEST(HtmlEncodeShowingControls, ShowsEachBidiControlAndKeepsTheTextAroundIt) {
  const std::pair<std::string, std::string> cases[] = {
      // U+200E U+200F U+202A-U+202E U+2066-U+2069
      {"\xE2\x80\x8E", "\\xE2\\x80\\x8E"},
      {"\xE2\x80\x8F", "\\xE2\\x80\\x8F"},
      {"\xE2\x80\xAA", "\\xE2\\x80\\xAA"},
      {"\xE2\x80\xAB", "\\xE2\\x80\\xAB"},
      {"\xE2\x80\xAC", "\\xE2\\x80\\xAC"},
      {"\xE2\x80\xAD", "\\xE2\\x80\\xAD"},
      {"\xE2\x80\xAE", "\\xE2\\x80\\xAE"},
      {"\xE2\x81\xA6", "\\xE2\\x81\\xA6"},
      {"\xE2\x81\xA7", "\\xE2\\x81\\xA7"},
      {"\xE2\x81\xA8", "\\xE2\\x81\\xA8"},
      {"\xE2\x81\xA9", "\\xE2\\x81\\xA9"},
      // Their neighbours: U+200D U+2010 U+2029 U+202F U+2065 U+206A, and a
      // control's first bytes cut short.
      {"\xE2\x80\x8D\xE2\x80\x90\xE2\x80\xA9\xE2\x80\xAF", "\xE2\x80\x8D\xE2\x80\x90\xE2\x80\xA9\xE2\x80\xAF"},
      {"\xE2\x81\xA5\xE2\x81\xAA", "\xE2\x81\xA5\xE2\x81\xAA"},
      {"OK\xE2\x80", "OK\xE2\x80"},
      {"\xE2\x80<\xAE", "\xE2\x80&lt;\xAE"},
      // Among other text: an answer that opens with U+202E, UTF-8 (whose
      // last byte would pair with E2 if read as Shift-JIS), Shift-JIS
      // (日本 and 語) and control bytes on either side.
      {"\xE2\x80\xAEOK 12\r\n", "\\xE2\\x80\\xAEOK 12\r\n"},
      {"\xE3\x81\x82\xE2\x80\xAE\xE3\x81\x84", "\xE3\x81\x82\\xE2\\x80\\xAE\xE3\x81\x84"},
      {"\x93\xFA\x96\x7B\xE2\x81\xA7\x8C\xEA", "\x93\xFA\x96\x7B\\xE2\\x81\\xA7\x8C\xEA"},
      {"\x1B\xE2\x80\x8F\x7F", "\\x1B\\xE2\\x80\\x8F\\x7F"},
      {"\xE2\x80\xAE\xE2\x80\xAD", "\\xE2\\x80\\xAE\\xE2\\x80\\xAD"},
  };
  for (const auto& [text, page] : cases) {
    EXPECT_EQ(platform::HtmlEncodeShowingControls(text), page) << testing::PrintToString(text);
  }
}

}  // namespace

// The escapes people type: each one's byte, every byte through \xHH, and a
// broken escape found at its backslash, by the reader that makes the bytes
// and by the one that only checks them alike.
TEST(Unescape, ReadsEachEscapeAndFindsTheFirstBrokenOne) {
  const std::tuple<std::string, std::string, std::optional<std::size_t>> cases[] = {
      {"a\\r\\n\\t\\\\\\0b", std::string("a\r\n\t\\\0b", 7), std::nullopt},
      {"\\x02PON\\x03", "\x02PON\x03", std::nullopt},
      {"\\xfF", "\xFF", std::nullopt},
      {"ab\\q", "", 2},
      {"\\x4", "", 0},
      {"\\xg0", "", 0},
      {"ok\\", "", 2},
      {"\\r\\", "", 2},
  };
  for (const auto& [text, bytes, broken] : cases) {
    const platform::Unescaped read = platform::Unescape(text);
    EXPECT_EQ(read.broken, broken) << text;
    EXPECT_EQ(platform::BrokenEscape(text), broken) << text;
    if (!broken) {
      EXPECT_EQ(read.bytes, bytes) << text;
    }
  }
  for (int byte = 0; byte < 256; ++byte) {
    const char hex[] = "0123456789ABCDEF";
    const std::string text = std::string("\\x") + hex[byte / 16] + hex[byte % 16];
    EXPECT_EQ(platform::Unescape(text).bytes, std::string(1, static_cast<char>(byte))) << text;
  }
}
