// Stop-bit and parity names to the device state's codes.
#include "rs232c/linecodes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "platform/runtime/codepage.h"
#include "platform/serial/comm.h"

namespace {

using namespace platform;
using rs232c::ParityFromName;
using rs232c::StopBitsFromName;

// The Shift-JIS bytes of a word written here in UTF-8, found by running
// the code page's decoder (made from Python's cp932 codec) backwards, so
// that no byte of the names is copied from the table under test.
std::string ShiftJis(std::string_view utf8) {
  static const std::map<std::string, std::string> kPairs = [] {
    std::map<std::string, std::string> pairs;
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
      for (int trail = 0x40; trail <= 0xFC; ++trail) {
        const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
        pairs.emplace(CodePageToUtf8(pair), pair);
      }
    }
    return pairs;
  }();
  std::string bytes;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::string character(utf8.substr(i, length));
    bytes += length == 1 ? character : kPairs.at(character);
    i += length;
  }
  return bytes;
}

TEST(ParityFromName, KnowsTheWordsForEachParity) {
  const struct {
    const char* word;
    std::uint8_t parity;
  } cases[] = {
      {"無し", NOPARITY},  {"なし", NOPARITY},  // "none"
      {"奇数", ODDPARITY}, {"きすう", ODDPARITY}, {"ODD", ODDPARITY},   {"odd", ODDPARITY},
      {"ＯＤＤ", ODDPARITY}, {"ｏｄｄ", ODDPARITY},
      {"偶数", EVENPARITY}, {"ぐうすう", EVENPARITY}, {"EVEN", EVENPARITY}, {"even", EVENPARITY},
      {"ＥＶＥＮ", EVENPARITY}, {"ｅｖｅｎ", EVENPARITY},
      {"マーク", MARKPARITY}, {"まーく", MARKPARITY}, {"MARK", MARKPARITY}, {"mark", MARKPARITY},
      {"ＭＡＲＫ", MARKPARITY}, {"ｍａｒｋ", MARKPARITY},
      {"スペース", SPACEPARITY}, {"すぺーす", SPACEPARITY}, {"SPACE", SPACEPARITY}, {"space", SPACEPARITY},
      {"ＳＰＡＣＥ", SPACEPARITY}, {"ｓｐａｃｅ", SPACEPARITY},
  };
  for (const auto& c : cases) EXPECT_EQ(ParityFromName(ShiftJis(c.word)), c.parity) << c.word;
}

TEST(ParityFromName, MatchesWholeStringsByteForByte) {
  const std::string unknown[] = {
      "Odd", " ODD", "ODD ", "NONE", "none", "", ShiftJis("ＯＤ"), std::string("ODD\0", 4),
      ShiftJis("無"),  // the first character of 無し alone
      "奇数",           // in UTF-8, as an editor may save it
  };
  for (const auto& name : unknown) EXPECT_EQ(ParityFromName(name), std::nullopt) << name;
}

TEST(StopBitsFromName, KnowsOneOneAndAHalfAndTwo) {
  EXPECT_EQ(StopBitsFromName("1"), ONESTOPBIT);
  EXPECT_EQ(StopBitsFromName("1.5"), ONE5STOPBITS);
  EXPECT_EQ(StopBitsFromName("2"), TWOSTOPBITS);
  for (const char* unknown : {"1.0", "1 ", " 1", "", "one", "1,5", "3"}) {
    EXPECT_EQ(StopBitsFromName(unknown), std::nullopt) << unknown;
  }
}

TEST(LineSummary, ShowsTheLineAsPeopleWriteIt) {
  const struct {
    std::int32_t bps, charbit;
    std::string parity, stop, summary;
  } cases[] = {
      {9600, 8, ShiftJis("無し"), "1", "9600 8N1"},
      {115200, 7, "even", "2", "115200 7E2"},
      {300, 5, ShiftJis("奇数"), "1.5", "300 5O1.5"},
      {19200, 8, "MARK", "1", "19200 8M1"},
      {19200, 8, "space", "1", "19200 8S1"},
      {-1, 9, "NONE", "3", "-1 9??"},  // unknown names: the device keeps its own
      {9600, 8, "", "", "9600 8??"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rs232c::LineSummary(c.bps, c.charbit, c.parity, c.stop), c.summary) << c.summary;
  }
}

}  // namespace
