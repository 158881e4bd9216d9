// Hex byte lists, as a table of lists and bytes.
#include "uBINHEX/uBINHEX.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ListCase {
  std::string list;
  std::string bytes;
};

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(HexListToText, ConvertsListsAsUsersWriteThem) {
  using namespace std::string_literals;
  const ListCase cases[] = {
      {"02, 1b 41", "\x02\x1B\x41"},
      {"02,1b,41", "\x02\x1B\x41"},
      {" 02 , 1B,41 ", "\x02\x1B\x41"},
      {"", ""},
      {" , ,  ,", ""},
      {"1,,2", "\x01\x02"},
      {"1,2,", "\x01\x02"},
      {",5", "\x05"},
      {"abc", "\xAB"},
      {"1234", "\x12"},
      {"f", "\x0F"},
      {"9", "\x09"},
      {"ff FF", "\xFF\xFF"},
      {"g1", "\x01"},
      {"1g", "\x10"},
      {"0x41", "\x00"s},
      {"00", "\x00"s},
      {"00,00", "\x00\x00"s},
      {"1\t2\r\n3\n4", "\x01\x02\x03\x04"},
      {"1\x01" "2\x1F" "3", "\x01\x02\x03"},
      // Code 0 is not a separator: it is a digit-less character worth 0.
      {"1\0" "2"s, "\x10"},
      // Quoted items keep separators and read "" as one quote.
      {"\"2 c\"", "\x20"},
      {"\"1,2\" 3", "\x10\x03"},
      {"\"\"", ""},
      {"1,\"\",2", "\x01\x02"},
      {"\"\"\"\"", "\x00"s},
      {"\"a\"\"b\"", "\xA0"},
      {"\"ab\"cd", "\xAB\xCD"},
      {"a\"b", "\xA0"},
      // An unclosed quote keeps the whole rest of the text.
      {"\"12", "\x12"},
      {"7,\"5", "\x07\x05"},
      {"\"", ""},
      // Katakana A (83 41) then 1: only the last two bytes kept decide.
      {"\x83\x41" "1", "\xA1"},
      {"\x83\x41\x83\x43", "\x0C"},
      {"\x83\x41", "\x0A"},
      // Bytes above 127 are ordinary characters, never separators.
      {"1\xB1", "\x10"},
      {"\xB1" "1,2", "\x01\x02"},
      // A lead byte at the very end stands alone.
      {"1\x83", "\x10"},
  };
  const TStrHexCtrls hex;
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(hex.HexListToText(c.list)), Hex(c.bytes)) << "list '" << c.list << "'";
  }
}

// A list keeps only what decides each item's value; a long item gives the
// same byte as the whole item does, quoted or not.
TEST(HexListToText, LongItemsGiveTheByteOfTheirFirstTwoCharacters) {
  const TStrHexCtrls hex;
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      auto separates = [](int c) { return (c >= 1 && c <= 32) || c == ',' || c == '"'; };
      if (separates(a) || separates(b)) continue;
      const std::string item{static_cast<char>(a), static_cast<char>(b), '\x83', '\x41', 'f', 'f'};
      const std::string byte(1, static_cast<char>(hex.HexItemToByte(item)));
      ASSERT_EQ(hex.HexListToText(item + " " + item), byte + byte) << a << ' ' << b;
      ASSERT_EQ(hex.HexListToText("\"" + item + "\",1"), byte + "\x01") << a << ' ' << b;
    }
  }
}

TEST(HexItemToByte, EveryItemValueStaysWithinAByte) {
  const TStrHexCtrls hex;
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string item{static_cast<char>(a), static_cast<char>(b), 'F'};
      const int value = hex.HexItemToByte(item);
      ASSERT_GE(value, 0) << a << ' ' << b;
      ASSERT_LE(value, 255) << a << ' ' << b;
    }
  }
  EXPECT_EQ(hex.HexItemToByte("7f"), 0x7F);
  EXPECT_EQ(hex.HexItemToByte("FZ9"), 0xF0);
  EXPECT_EQ(hex.HexItemToByte("\x83\x61" "f"), 0xAF);  // trail byte read as A
}

}  // namespace
