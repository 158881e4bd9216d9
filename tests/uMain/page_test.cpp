// The page: line ends and the status marker.
#include "uMain/page.h"

#include <gtest/gtest.h>

namespace {

TEST(TemplateText, EveryLineEndsWithCrLf) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a", "a\r\n"},
      {"a\nb\n", "a\r\nb\r\n"},
      {"a\rb", "a\r\nb\r\n"},
      {"a\r\nb\r\n", "a\r\nb\r\n"},
      {"a\n\rb", "a\r\n\r\nb\r\n"},  // LF then CR: two breaks
      {"a\n\n", "a\r\n\r\n"},
      {"\n", "\r\n"},
      {std::string("ab\0cd\n", 6), "ab\r\n"},
      {std::string("\0abc", 4), ""},
      {"\x83\x0A", "\x83\r\n"},  // a lone lead byte before LF is still a line end
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(page::TemplateText(bytes), text) << bytes;
}

TEST(ReplaceMarker, EveryExactOccurrenceOnce) {
  const std::string m(page::kMarker);
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"<p>" + m + "</p>", "OK", "<p>OK</p>"},
      {m + m + "x" + m, "S", "SSxS"},
      {"<!#sendmsg>", "S", "<!#sendmsg>"},
      {"no marker here", "S", "no marker here"},
      // The replacement itself is never searched again.
      {m, m + m, m + m},
      {"<!#SEND" + m + "MSG>", "S", "<!#SENDSMSG>"},
      // "<" never closes a double-byte character, so a lead byte before the
      // marker is a character of its own and the marker is found.
      {"\x81" + m + m, "S", "\x81SS"},
      {"\x81\x81" + m, "S", "\x81\x81S"},
      // UTF-8 pages: "結果：" ends in 0x9A, "Résultat—" in 0x94, both lead
      // bytes of the home code page.
      {"\xE7\xB5\x90\xE6\x9E\x9C\xEF\xBC\x9A" + m, "S", "\xE7\xB5\x90\xE6\x9E\x9C\xEF\xBC\x9AS"},
      {"R\xC3\xA9sultat\xE2\x80\x94" + m + "\r\n", "S", "R\xC3\xA9sultat\xE2\x80\x94S\r\n"},
      // Shift-JIS pages as before: "結果：" is 8C 8B 89 CA 81 46.
      {"\x8C\x8B\x89\xCA\x81\x46" + m, "S", "\x8C\x8B\x89\xCA\x81\x46S"},
  };
  for (const auto& [text, with, expected] : cases) {
    EXPECT_EQ(page::ReplaceMarker(text, page::kMarker, with), expected) << text;
  }
}

TEST(ReplaceMarker, FoundBehindAnyByteAndAnyPair) {
  const std::string m(page::kMarker);
  for (int first = 0; first < 256; ++first) {
    const std::string one(1, static_cast<char>(first));
    EXPECT_EQ(page::ReplaceMarker(one + m, m, "S"), one + "S") << first;
    for (const int second : {0x3C, 0x40, 0x7E, 0x7F, 0x80, 0xA0, 0xFC, 0xFD}) {
      const std::string two = one + static_cast<char>(second);
      EXPECT_EQ(page::ReplaceMarker(two + m, m, "S"), two + "S") << first << " " << second;
    }
  }
}

}  // namespace
