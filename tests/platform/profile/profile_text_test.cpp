// The settings file's text rules, as tables of texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/profile/profile_text.h"

namespace {

using platform::CanStoreProfileValue;
using platform::FindProfileValue;
using platform::SetProfileValue;

std::string WithLineEnds(std::string text, const std::string& eol) {
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + eol.size())) {
    text.replace(at, 1, eol);
  }
  return text;
}

// A hand-edited file with everything the reader must see through.
const std::string kHandWritten =
    "top=0\n"
    "[RS232C]\n"
    "  bps = 9600  \n"
    "portname=\n"
    "Stopbit=\"1\"\n"
    "paritymode=\" a b \"\n"
    "; charbit=1\n"
    "#charbit=2\n"
    "not a key line\n"
    "charbit=8\n"
    "charbit=9\n"
    "[ display ]\n"
    "HTML_DIR=/srv/www/a b.html\n"
    "[RS232C]\n"
    "extra=x\n"
    "[\x83\x5D]\n"  // a double-byte name whose second byte is ']'
    "k=sj\n"
    "[\x83\x41]\n"  // katakana A; its second byte reads as 'A'
    "name=upper\n"
    "[\x83\x61]\n"  // a different character whose second byte reads as 'a'
    "name=lower\n";

TEST(FindProfileValue, SeesThroughHandWrittenLayout) {
  struct Case {
    const char* section;
    const char* key;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"RS232C", "bps", "9600"},
      {"rs232c", "BPS", "9600"},
      {"RS232C", "portname", ""},
      {"RS232C", "stopbit", "1"},
      {"RS232C", "paritymode", " a b "},
      {"RS232C", "charbit", "8"},
      {"Display", "html_dir", "/srv/www/a b.html"},
      {"RS232C", "extra", "x"},
      {"RS232C", "readinterval", std::nullopt},
      {"Missing", "bps", std::nullopt},
      {"", "top", std::nullopt},
      {"RS232C", "not a key line", std::nullopt},
      {"\x83\x5D", "k", "sj"},
      {"\x83\x41", "name", "upper"},
      {"\x83\x61", "name", "lower"},
  };
  for (const std::string eol : {"\n", "\r\n"}) {
    const std::string text = WithLineEnds(kHandWritten, eol);
    for (const auto& c : cases) {
      EXPECT_EQ(FindProfileValue(text, c.section, c.key), c.value)
          << "[" << c.section << "] " << c.key << (eol.size() == 2 ? " (CR LF)" : "");
    }
  }
}

TEST(SetProfileValue, ChangesOnlyWhatItMust) {
  struct Case {
    std::string before, section, key, value, after;
  };
  const Case cases[] = {
      // New file, new section, new key: LF lines.
      {"", "S", "k", "v", "[S]\nk=v\n"},
      {"x\n[T]\n", "S", "k", "v", "x\n[T]\n[S]\nk=v\n"},
      {"[S]\na=1", "T", "b", "2", "[S]\na=1\n[T]\nb=2\n"},
      // A missing key goes after the section's last key line.
      {"[S]\na=1\n\n; about T\n[T]\nx=1\n", "s", "B", "2", "[S]\na=1\nB=2\n\n; about T\n[T]\nx=1\n"},
      {"[S]\n; only a comment\n", "S", "k", "v", "[S]\nk=v\n; only a comment\n"},
      {"[S]\na=1", "S", "b", "2", "[S]\na=1\nb=2\n"},
      {"[S]\na=1\n[S]\nb=2\n", "S", "c", "3", "[S]\na=1\nc=3\n[S]\nb=2\n"},
      // CR LF files stay CR LF.
      {"[S]\r\na=1\r\n", "S", "b", "2", "[S]\r\na=1\r\nb=2\r\n"},
      {"[S]\r\n", "T", "b", "2", "[S]\r\n[T]\r\nb=2\r\n"},
      // A file cut off after a CR: the CR still ends its line.
      {"[S]\na=1\r", "S", "b", "2", "[S]\na=1\r\nb=2\n"},
      {"[S]\r\na=1\r", "S", "a", "5", "[S]\r\na=5\r"},
      // An existing key keeps its spelling and layout up to its value.
      {"[S]\r\n  A = 1 \r\nz\r\n", "s", "a", "22", "[S]\r\n  A = 22\r\nz\r\n"},
      {"[S]\na=1\n[S]\nb=2\n", "S", "b", "3", "[S]\na=1\n[S]\nb=3\n"},
      {"[S]\na=1\n", "S", "a", " padded ", "[S]\na=\" padded \"\n"},
      {"[S]\na=1\n", "S", "a", "\"q\"", "[S]\na=\"\"q\"\"\n"},
      // Writing back what is there changes nothing, however it is spelt.
      {"[S]\n a = \"x y\" \n", "s", "A", "x y", "[S]\n a = \"x y\" \n"},
      {"[S]\r\nbps = 5", "S", "bps", "5", "[S]\r\nbps = 5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SetProfileValue(c.before, c.section, c.key, c.value), c.after)
        << "[" << c.section << "] " << c.key << "=" << c.value << " into:\n" << c.before;
  }
}

TEST(SetProfileValue, WhatIsWrittenReadsBackAndWritingItAgainChangesNothing) {
  const std::string values[] = {
      "", " ", "  lead", "trail\t", "\"q\"", "\"", "\"\"", "a=b", ";x", "[x]", "#",
      "\x96\xB3\x82\xB5", std::string(3000, 'v'), std::string("nul\0byte", 8),
  };
  const std::string names[][2] = {{"RS232C", "bps"}, {"Display", "HTML_DIR"}, {"\x83\x5D", "\x83\x41"}};
  for (const std::string eol : {"\n", "\r\n"}) {
    const std::string base = WithLineEnds(kHandWritten, eol);
    for (const auto& name : names) {
      for (const auto& value : values) {
        ASSERT_TRUE(CanStoreProfileValue(name[0], name[1], value)) << value;
        const std::string written = SetProfileValue(base, name[0], name[1], value);
        EXPECT_EQ(FindProfileValue(written, name[0], name[1]), value) << "[" << name[0] << "] " << name[1];
        EXPECT_EQ(SetProfileValue(written, name[0], name[1], value), written) << value;
        EXPECT_EQ(FindProfileValue(written, "RS232C", "extra"), "x");
      }
    }
  }
}

TEST(CanStoreProfileValue, RefusesWhatALineCannotHold) {
  struct Case {
    std::string section, key, value;
  };
  const Case refused[] = {
      {"a]b", "k", "v"}, {" s", "k", "v"}, {"s\n", "k", "v"},  {"s", "a=b", "v"}, {"s", " k", "v"},
      {"s", ";k", "v"},  {"s", "#k", "v"}, {"s", "[k]", "v"},  {"s", "k", "a\nb"}, {"s", "k", "v\r"},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(CanStoreProfileValue(c.section, c.key, c.value)) << c.section << "|" << c.key << "|" << c.value;
  }
}

}  // namespace
