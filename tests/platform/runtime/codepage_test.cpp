// The double-byte rules of the code page over pairs of bytes at the edges of
// the lead and trail ranges.
#include "platform/runtime/codepage.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tests/support/utf8.h"

namespace {

TEST(CodePage, ALeadByteTakesTheNextByteOnlyWhenItClosesACharacter) {
  struct Case {
    unsigned char first, second;
    std::size_t length, paired_length;
  };
  const Case cases[] = {
      // Lead byte, valid second byte: one character either way.
      {0x81, 0x40, 2, 2}, {0x81, 0x7E, 2, 2}, {0x81, 0x80, 2, 2}, {0x81, 0xFC, 2, 2},
      {0x9F, 0x40, 2, 2}, {0xE0, 0x9F, 2, 2}, {0xFC, 0xFC, 2, 2}, {0x82, 0xA0, 2, 2},
      // Lead byte, a byte that never closes a character: two characters.
      {0x81, 0x3C, 2, 1},  // "<"
      {0x81, 0x3F, 2, 1}, {0x81, 0x7F, 2, 1}, {0x81, 0xFD, 2, 1}, {0x81, 0xFF, 2, 1},
      {0x81, 0x00, 2, 1}, {0x81, 0x0D, 2, 1}, {0x9A, 0x3C, 2, 1}, {0x94, 0x3C, 2, 1},
      {0xE3, 0x21, 2, 1}, {0xFC, 0x20, 2, 1},
      // No lead byte: a character of one byte, whatever follows.
      {0x80, 0x40, 1, 1}, {0xA0, 0x40, 1, 1}, {0xDF, 0x80, 1, 1}, {0xFD, 0x40, 1, 1},
      {0x3C, 0x81, 1, 1}, {0x41, 0x42, 1, 1},
  };
  for (const auto& c : cases) {
    const std::string pair{static_cast<char>(c.first), static_cast<char>(c.second)};
    EXPECT_EQ(platform::CharLength(pair, 0), c.length) << std::hex << +c.first << " " << +c.second;
    EXPECT_EQ(platform::PairedCharLength(pair, 0), c.paired_length) << std::hex << +c.first << " " << +c.second;
  }
  // A lead byte at the very end has nothing to pair with.
  EXPECT_EQ(platform::PairedCharLength("a\x81", 1), 1u);
}

TEST(CodePage, TrailBytesAreExactlyTheTwoRanges) {
  for (int b = 0; b < 256; ++b) {
    const bool trail = (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
    EXPECT_EQ(platform::IsTrailByte(static_cast<unsigned char>(b)), trail) << b;
  }
}


// The Japanese texts the program writes come out as a reader of the JSON
// answer should see them, and the bytes around them keep their places.
TEST(CodePageToUtf8, KnownTextsAndEveryKindOfByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"COM1 \\~\x7F", "COM1 \\~\x7F"},
      {"\x80", "\xC2\x80"},
      {"\x96\xB3\x82\xB5", "無し"},
      {"\x83\x7D\x81\x5B\x83\x4E", "マーク"},
      {" \x82\xF0\x93\xC7\x82\xDD\x8D\x9E\x82\xDF\x82\xDC\x82\xB9\x82\xF1 (", " を読み込めません ("},
      {"\xB1\xDF\xA1", "ｱﾟ｡"},                      // half-width katakana
      {"\xFC\x4B", "黑"},                                // the last lead byte
      {"\xF0\x40\xF9\xFC", "\xEE\x80\x80\xEE\x9D\x97"},  // user-defined: U+E000, U+E757
      {"\xA0|\xFD|\xFE|\xFF", "\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD"},
      {"a\x82", "a\xEF\xBF\xBD"},                       // a lead byte at the end
      {"\x82<b", "\xEF\xBF\xBD<b"},                     // an ASCII byte that cannot close it
      {"\x82\xFD" "b", "\xEF\xBF\xBD" "b"},             // any other goes with it
      {"\x85\x40", "\xEF\xBF\xBD@"},                    // a pair the page leaves empty
      {"\x85\x80", "\xEF\xBF\xBD"},
  };
  for (const auto& [shift_jis, utf8] : cases) EXPECT_EQ(platform::CodePageToUtf8(shift_jis), utf8) << shift_jis;
}

TEST(CodePageToUtf8, AnyTwoBytesGiveValidUtf8) {
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const std::string bytes{static_cast<char>(first), static_cast<char>(second), ' '};
      const std::string utf8 = platform::CodePageToUtf8(bytes);
      ASSERT_TRUE(testsupport::ValidUtf8(utf8)) << first << " " << second;
      ASSERT_EQ(utf8.back(), ' ') << first << " " << second;
    }
  }
}

}  // namespace
