// The double-byte rules of the code page over pairs of bytes at the edges of
// the lead and trail ranges.
#include "platform/runtime/codepage.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
