// The page: line ends, the markers, and the two renderings of the device's
// answer.
#include "uMain/page.h"

#include <gtest/gtest.h>

#include "uBINHEX/uBINHEX.h"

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
  const std::string m(page::kStatusMarker);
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
    EXPECT_EQ(page::ReplaceMarker(text, page::kStatusMarker, with), expected) << text;
  }
}

TEST(ReplaceMarker, FoundBehindAnyByteAndAnyPair) {
  const std::string m(page::kStatusMarker);
  for (int first = 0; first < 256; ++first) {
    const std::string one(1, static_cast<char>(first));
    EXPECT_EQ(page::ReplaceMarker(one + m, m, "S"), one + "S") << first;
    for (const int second : {0x3C, 0x40, 0x7E, 0x7F, 0x80, 0xA0, 0xFC, 0xFD}) {
      const std::string two = one + static_cast<char>(second);
      EXPECT_EQ(page::ReplaceMarker(two + m, m, "S"), two + "S") << first << " " << second;
    }
  }
}

TEST(ReplaceMarkers, AllMarkersInOneScanOfThePageAsItStood) {
  const std::string text(page::kAnswerTextMarker), hex(page::kAnswerHexMarker);
  const std::tuple<std::string, std::string, std::string, std::string> cases[] = {
      {"<pre>" + text + "</pre><p>" + hex + "</p>", "OK", "4F 4B", "<pre>OK</pre><p>4F 4B</p>"},
      {hex + text + hex, "t", "h", "hth"},
      {"no markers", "t", "h", "no markers"},
      // Inserted text is never searched: it can neither make a marker...
      {text, hex, "h", hex},
      {"<!#RE" + text + "CVHEX>", "", "h", "<!#RECVHEX>"},
      // ...nor hide one behind a lead byte of its own.
      {text + hex, "\x82", "h", "\x82h"},
      // "<" closes no double-byte character, so a lead byte hides no marker.
      {"\x81" + hex, "t", "h", "\x81h"},
  };
  for (const auto& [page_text, with_text, with_hex, expected] : cases) {
    EXPECT_EQ(page::ReplaceMarkers(page_text, {{page::kAnswerTextMarker, with_text}, {page::kAnswerHexMarker, with_hex}}),
              expected)
        << page_text;
  }
}

TEST(ComposePage, GivesThePageOfTheTwoStepsInOne) {
  const std::string m(page::kStatusMarker), t(page::kAnswerTextMarker), h(page::kAnswerHexMarker);
  const std::string templates[] = {
      "",
      "<p>" + m + "</p>\n<pre>" + t + "</pre>\r\n<p>" + h + "</p>",
      m + "\r" + t + "\n\r" + h,                    // a marker on each side of every line end
      "a\0" + m,                                    // a zero byte ends the text before the marker
      "\x82\r" + m + "\x81\n\x81" + h + "\x82",      // lead bytes before a line end and a marker
      "\x82" + m.substr(0, 4) + "\n" + m.substr(4),  // a marker broken by a line end is none
      "\x82\xa0" + m + "\r\n",                       // a pair, then a marker
  };
  // Texts put in that hold line ends and a marker: neither is looked at.
  const std::initializer_list<page::Replacement> all = {
      {page::kStatusMarker, "S\n"}, {page::kAnswerTextMarker, m}, {page::kAnswerHexMarker, "\r"}};
  for (const std::string& bytes : templates) {
    EXPECT_EQ(page::ComposePage(bytes, all), page::ReplaceMarkers(page::TemplateText(bytes), all)) << bytes;
  }
}

TEST(ShowText, EscapesWhatHtmlReadsAndShowsControlBytesAsHex) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"PWR=01\r", "PWR=01\r"},
      {"&", "&amp;"},
      {"<", "&lt;"},
      {">", "&gt;"},
      {"\"", "&quot;"},
      {"'", "&#39;"},
      {"\t\n\r", "\t\n\r"},
      {std::string("\0", 1), "\\x00"},
      {"\x01", "\\x01"},
      {"\x1b[0m", "\\x1B[0m"},
      {"\x1f", "\\x1F"},
      {"\x7f", "\\x7F"},
      {" ~\\x41", " ~\\x41"},  // a backslash in the answer is copied
      {"\x80\xff", "\x80\xff"},
      {"\x82\xa0\x96\xb3", "\x82\xa0\x96\xb3"},  // Shift-JIS text as it stands
      {"<OK & \"1\">\r\n", "&lt;OK &amp; &quot;1&quot;&gt;\r\n"},
  };
  for (const auto& [answer, text] : cases) EXPECT_EQ(page::ShowText(answer), text) << answer;
}

TEST(ShowText, EveryOtherControlByteBecomesItsOwnHexEscape) {
  for (int byte = 0; byte < 0x20; ++byte) {
    if (byte == '\t' || byte == '\n' || byte == '\r') continue;
    const std::string shown = page::ShowText(std::string(1, static_cast<char>(byte)));
    ASSERT_EQ(shown.size(), 4u) << byte;
    EXPECT_EQ(shown.substr(0, 2), "\\x") << byte;
    EXPECT_EQ(std::stoi(shown.substr(2), nullptr, 16), byte) << shown;
    EXPECT_EQ(shown.find_first_of("abcdef"), std::string::npos) << "upper-case digits: " << shown;
  }
}

TEST(ShowHex, TwoUpperCaseDigitsPerByteBetweenSingleSpaces) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"OK\r\n", "4F 4B 0D 0A"},
      {std::string("\0", 1), "00"},
      {"\xab\xff", "AB FF"},
  };
  for (const auto& [answer, hex] : cases) EXPECT_EQ(page::ShowHex(answer), hex) << answer;
}

TEST(ShowHex, IsAListTheHeadAndFootFieldsTakeBack) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  EXPECT_EQ(TStrHexCtrls().HexListToText(page::ShowHex(every_byte)), every_byte);
}

// A field given back keeps its bytes once the browser reads the references
// back, and cannot leave the attribute it stands in, whichever quotes.
TEST(FieldText, EscapesTheFiveAndKeepsEveryOtherByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"PWR?", "PWR?"},
      {"a\"b'c<d>&e", "a&quot;b&#39;c&lt;d&gt;&amp;e"},
      {"\r\n\t\x01\x7F", "\r\n\t\x01\x7F"},
      // Shift-JIS whose trail bytes are 0x5C and 0x7C stays whole.
      {"\x95\x5C\x83\x7C", "\x95\x5C\x83\x7C"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(page::FieldText(text), shown) << text;
}

}  // namespace

// The room a page takes for its buttons at once must hold them: a button
// longer than its room would grow the text after all.
TEST(CommandButtonRoom, HoldsTheButtonOfTheWidestBytes) {
  const std::string bidi = "\xE2\x80\xAE";  // a right-to-left override, shown as three escapes
  const std::string cases[] = {"", "a", "\"\"\"", "&'<>", std::string("\x01\x1F\x7F", 3), bidi + bidi, "\x82\xA0"};
  for (const std::string& name : cases) {
    for (const std::string& label : cases) {
      EXPECT_LE(page::CommandButton(name, label).size() + 2, page::CommandButtonRoom(name.size(), label.size()))
          << name << " / " << label;
    }
  }
}
