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
      // A marker whose "<" would be the second byte of a double-byte character
      // is not a marker (0x81 0x3C is one character); the next one is.
      {"\x81" + m + m, "S", "\x81" + m.substr(0, 1) + m.substr(1) + "S"},
      {"\x81\x81" + m, "S", "\x81\x81S"},
  };
  for (const auto& [text, with, expected] : cases) {
    EXPECT_EQ(page::ReplaceMarker(text, page::kMarker, with), expected) << text;
  }
}

}  // namespace
