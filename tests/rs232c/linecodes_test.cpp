// Stop-bit and parity names to the device state's codes.
#include "rs232c/linecodes.h"

#include <gtest/gtest.h>

#include "platform/serial/comm.h"

namespace {

using namespace platform;
using rs232c::ParityFromName;
using rs232c::StopBitsFromName;

TEST(ParityFromName, AcceptsEverySpellingOfTheTable) {
  const struct {
    const char* name;
    std::uint8_t parity;
  } cases[] = {
      {"\x96\xB3\x82\xB5", NOPARITY},                                  // 無し
      {"\x82\xC8\x82\xB5", NOPARITY},                                  // なし
      {"\x8A\xEF\x90\x94", ODDPARITY},                                 // 奇数
      {"\x82\xAB\x82\xB7\x82\xA4", ODDPARITY},                         // きすう
      {"ODD", ODDPARITY},
      {"odd", ODDPARITY},
      {"\x82\x6E\x82\x63\x82\x63", ODDPARITY},                         // ＯＤＤ
      {"\x82\x8F\x82\x84\x82\x84", ODDPARITY},                         // ｏｄｄ
      {"\x8B\xF4\x90\x94", EVENPARITY},                                // 偶数
      {"\x82\xAE\x82\xA4\x82\xB7\x82\xA4", EVENPARITY},                // ぐうすう
      {"EVEN", EVENPARITY},
      {"even", EVENPARITY},
      {"\x82\x64\x82\x75\x82\x64\x82\x6D", EVENPARITY},                // ＥＶＥＮ
      {"\x82\x85\x82\x96\x82\x85\x82\x8E", EVENPARITY},                // ｅｖｅｎ
      {"\x83\x7D\x81\x5B\x83\x4E", MARKPARITY},                        // マーク
      {"\x82\xDC\x81\x5B\x82\xAD", MARKPARITY},                        // まーく
      {"MARK", MARKPARITY},
      {"mark", MARKPARITY},
      {"\x82\x6C\x82\x60\x82\x71\x82\x6A", MARKPARITY},                // ＭＡＲＫ
      {"\x82\x8D\x82\x81\x82\x92\x82\x8B", MARKPARITY},                // ｍａｒｋ
      {"\x83\x58\x83\x79\x81\x5B\x83\x58", SPACEPARITY},               // スペース
      {"\x82\xB7\x82\xD8\x81\x5B\x82\xB7", SPACEPARITY},               // すぺーす
      {"SPACE", SPACEPARITY},
      {"space", SPACEPARITY},
      {"\x82\x72\x82\x6F\x82\x60\x82\x62\x82\x64", SPACEPARITY},       // ＳＰＡＣＥ
      {"\x82\x93\x82\x90\x82\x81\x82\x83\x82\x85", SPACEPARITY},       // ｓｐａｃｅ
  };
  for (const auto& c : cases) EXPECT_EQ(ParityFromName(c.name), c.parity) << c.name;
}

TEST(ParityFromName, MatchesWholeStringsByteForByte) {
  const std::string unknown[] = {
      "Odd", " ODD", "ODD ", "NONE", "none", "", "\x82\x6E\x82\x63",  // ＯＤ
      std::string("ODD\0", 4),
      "\x96\xB3",  // the first character of 無し alone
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
      {9600, 8, "\x96\xB3\x82\xB5", "1", "9600 8N1"},  // 無し
      {115200, 7, "even", "2", "115200 7E2"},
      {300, 5, "\x8A\xEF\x90\x94", "1.5", "300 5O1.5"},  // 奇数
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
