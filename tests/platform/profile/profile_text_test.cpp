// The settings file's text rules, as tables of texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/profile/profile_text.h"

namespace {

using platform::CanStoreProfileValue;
using platform::FindProfileValue;
using platform::IsUtf16Text;
using platform::MergeProfileWrites;
using platform::ProfileHolds;
using platform::ProfileWrite;
using platform::SetProfileValue;

const std::string kBom = "\xEF\xBB\xBF";  // UTF-8 byte-order mark

// Every layout a text may come in: LF, CR LF or CR alone, with or without a
// byte-order mark.
struct Layout {
  std::string eol, mark;
};
const Layout kLayouts[] = {{"\n", ""}, {"\r\n", ""}, {"\r", ""}, {"\n", kBom}, {"\r\n", kBom}, {"\r", kBom}};

std::string Describe(const Layout& layout) {
  const std::string eol = layout.eol == "\n" ? "LF" : layout.eol == "\r\n" ? "CR LF" : "CR";
  return " (" + eol + (layout.mark.empty() ? "" : ", byte-order mark") + ")";
}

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
  for (const Layout& layout : kLayouts) {
    const std::string text = layout.mark + WithLineEnds(kHandWritten, layout.eol);
    for (const auto& c : cases) {
      EXPECT_EQ(FindProfileValue(text, c.section, c.key), c.value)
          << "[" << c.section << "] " << c.key << Describe(layout);
    }
  }
}

TEST(FindProfileValue, LineEndsTheMarkAndLinesThatOpenNoSection) {
  struct Case {
    std::string text, section, key;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      // A CR alone ends a line, also next to the other line ends.
      {"[S]\rk=1\rj=2", "S", "j", "2"},
      {"[S]\n\rk=1\r\n", "S", "k", "1"},     // LF CR: two line ends
      {"[S]\nk=v\r\r\nj=w\n", "S", "k", "v"},  // no CR left in the value
      {"[S]\nk=v\rj=w\n", "S", "k", "v"},
      // The mark counts only at the very start.
      {kBom + "[S]\nk=1\n", "S", "k", "1"},
      {kBom + kBom + "[S]\nk=1\n", "S", "k", std::nullopt},
      {"[T]\n" + kBom + "[S]\nk=1\n", "S", "k", std::nullopt},
      {"[T]\n" + kBom + "[S]\nk=1\n", "T", "k", "1"},
      // Keys before the first section belong to none.
      {"k=1\n[S]\nj=2\n", "S", "k", std::nullopt},
      {kBom + "k=1\n[S]\n", "", "k", std::nullopt},
      // A header without its ']' opens no section; its lines stay in the
      // section before it, or in none.
      {"[S\nk=1\n", "S", "k", std::nullopt},
      {"[S\nk=1\n", "", "k", std::nullopt},
      {"[T]\nj=0\n[S\nk=1\n", "S", "k", std::nullopt},
      {"[T]\nj=0\n[S\nk=1\n", "T", "k", "1"},
      {"[S]\n[k=1\n", "S", "k", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindProfileValue(c.text, c.section, c.key), c.value) << "[" << c.section << "] " << c.key << " in:\n" << c.text;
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
      // Lines ended by a CR alone get new lines ended the same way.
      {"[S]\ra=1\r", "S", "b", "2", "[S]\ra=1\rb=2\r"},
      {"[S]\ra=1", "S", "b", "2", "[S]\ra=1\rb=2\r"},
      {"[S]\ra=1\rz\r", "S", "a", "5", "[S]\ra=5\rz\r"},
      {"[S]\ra=1\r", "T", "b", "2", "[S]\ra=1\r[T]\rb=2\r"},
      // A byte-order mark stays where it is.
      {kBom, "S", "k", "v", kBom + "[S]\nk=v\n"},
      {kBom + "[S]\na=1\n", "S", "b", "2", kBom + "[S]\na=1\nb=2\n"},
      {kBom + "[S]\r\n", "T", "b", "2", kBom + "[S]\r\n[T]\r\nb=2\r\n"},
      {kBom + "[S]\ra=1\r", "S", "a", "5", kBom + "[S]\ra=5\r"},
      // Keys outside any section, and under a header without its ']', are
      // no keys of the section: it is added.
      {"a=1\n[T]\n", "S", "a", "2", "a=1\n[T]\n[S]\na=2\n"},
      {"[S\na=1\n", "S", "a", "2", "[S\na=1\n[S]\na=2\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SetProfileValue(c.before, c.section, c.key, c.value), c.after)
        << "[" << c.section << "] " << c.key << "=" << c.value << " into:\n" << c.before;
  }
}

// A note goes above a key line that is added, in the text's own line ends,
// and nowhere else.
TEST(ParsedProfile, ANoteGoesAboveAnAddedKeyOnly) {
  struct Case {
    std::string before, after;
  };
  const Case cases[] = {
      {"", "[S]\n; say\nk=v\n"},
      {"[S]\na=1\n[T]\n", "[S]\na=1\n; say\nk=v\n[T]\n"},
      {"[S]\r\na=1\r\n", "[S]\r\na=1\r\n; say\r\nk=v\r\n"},
      {"[S]\ra=1\r\n", "[S]\ra=1\r\n; say\rk=v\r"},
      {"[S]\nk=old\n", "[S]\nk=v\n"},
      {"[S]\nk=v\n", "[S]\nk=v\n"},
  };
  for (const auto& c : cases) {
    platform::ParsedProfile profile(c.before);
    profile.Set("S", "k", "v", "say");
    EXPECT_EQ(profile.Text(), c.after) << c.before;
    EXPECT_EQ(platform::ParsedProfile(profile.Text()).Find("S", "k"), "v") << c.before;
  }
}

TEST(SetProfileValue, WhatIsWrittenReadsBackAndWritingItAgainChangesNothing) {
  const std::string values[] = {
      "", " ", "  lead", "trail\t", "\"q\"", "\"", "\"\"", "a=b", ";x", "[x]", "#",
      "\x96\xB3\x82\xB5", std::string(3000, 'v'), std::string("nul\0byte", 8),
  };
  const std::string names[][2] = {{"RS232C", "bps"}, {"Display", "HTML_DIR"}, {"\x83\x5D", "\x83\x41"}};
  for (const Layout& layout : kLayouts) {
    const std::string base = layout.mark + WithLineEnds(kHandWritten, layout.eol);
    for (const auto& name : names) {
      for (const auto& value : values) {
        ASSERT_TRUE(CanStoreProfileValue(name[0], name[1], value)) << value;
        const std::string written = SetProfileValue(base, name[0], name[1], value);
        EXPECT_EQ(FindProfileValue(written, name[0], name[1]), value) << "[" << name[0] << "] " << name[1] << Describe(layout);
        EXPECT_EQ(SetProfileValue(written, name[0], name[1], value), written) << value << Describe(layout);
        EXPECT_EQ(FindProfileValue(written, "RS232C", "extra"), "x") << Describe(layout);
        EXPECT_EQ(written.rfind(layout.mark + "top=0" + layout.eol, 0), 0u) << Describe(layout);
      }
    }
  }
}

// One parse takes every write of a pass; its text must be what setting them
// one by one on the text gives, line ends and all, however the lines end.
TEST(ParsedProfile, ManyEditsOfOneParseGiveWhatEditsOfTheTextGive) {
  const std::vector<ProfileWrite> writes = {{"S", "a", "5"}, {"S", "z", ""}, {"T", "q", " x "},
                                            {"S", "b", "2"}, {"s", "A", "6"}, {"T", "r", "1"}};
  const std::string texts[] = {
      "",
      "[S]",
      "[S]\ra=1\r\n\n[T]\n",  // first line ended by CR alone, then LF: empty lines after a new line
      "z\r[S]\rk=1\r\n\n;c\n",
      "[S]\na=1\r\r\n[S]\nb=2",
      kBom + "[T]\r\n[S\r\nx=1\r",
  };
  for (const std::string& text : texts) {
    for (const Layout& layout : kLayouts) {
      const std::string base = text.empty() ? layout.mark : layout.mark + WithLineEnds(kHandWritten, layout.eol) + text;
      platform::ParsedProfile parsed(base);
      std::string one_by_one = base;
      for (const ProfileWrite& w : writes) {
        parsed.Set(w.section, w.key, w.value);
        one_by_one = SetProfileValue(one_by_one, w.section, w.key, w.value);
        EXPECT_EQ(parsed.Text(), one_by_one)
            << "[" << w.section << "] " << w.key << Describe(layout) << " after:\n" << text;
        EXPECT_EQ(parsed.Find(w.section, w.key), FindProfileValue(one_by_one, w.section, w.key));
      }
    }
  }
}

// A copy of a parse is a profile of its own: an edit of either, to a key
// that is there, a new key or a new section, leaves the other as it was,
// and what was read from the one not edited stays readable.
TEST(ParsedProfile, ACopyAndItsOriginalAreEditedApart) {
  const std::string text = "[S]\r\na=1\r\n[T]\r\nb=2\r\n";
  const ProfileWrite writes[] = {{"S", "a", "9"}, {"S", "c", "3"}, {"U", "d", "4"}};
  for (const ProfileWrite& w : writes) {
    for (const bool edit_copy : {true, false}) {
      SCOPED_TRACE("[" + w.section + "] " + w.key + (edit_copy ? ", the copy edited" : ", the original edited"));
      platform::ParsedProfile original(text);
      platform::ParsedProfile copy = original;
      const std::string_view read = *(edit_copy ? original : copy).Find("S", "a");
      (edit_copy ? copy : original).Set(w.section, w.key, w.value);
      const platform::ParsedProfile& edited = edit_copy ? copy : original;
      const platform::ParsedProfile& kept = edit_copy ? original : copy;
      EXPECT_EQ(edited.Text(), SetProfileValue(text, w.section, w.key, w.value));
      EXPECT_EQ(kept.Text(), text);
      EXPECT_EQ(kept.Find(w.section, w.key), FindProfileValue(text, w.section, w.key));
      EXPECT_EQ(read, "1");
    }
  }
}

// Each section once, in the order its name first occurs, a later section of
// the same name (letter case aside, never the second byte of a double-byte
// name) merged into it, its keys in file order and found as Find finds them,
// and read again by its id; the same once an edit has split the text into
// lines.
TEST(ParsedProfile, EachSectionIsVisitedOnceWithItsKeysInFileOrder) {
  using Keys = std::vector<std::pair<std::string, std::string>>;
  using Visited = std::vector<std::pair<std::string, Keys>>;
  const auto visit = [](const platform::ParsedProfile& profile) {
    Visited visited;
    profile.ForEachSection([&](const platform::ParsedProfile::Section& section) {
      Keys& keys = visited.emplace_back(std::string(section.name), Keys()).second;
      for (const auto& [key, value] : section.keys) {
        keys.emplace_back(key, value);
        EXPECT_EQ(section.Find(key), profile.Find(section.name, key)) << section.name << " " << key;
      }
      // Its id reads the same section again, and that one alone.
      int again = 0;
      profile.ReadSection(section.id, [&](const platform::ParsedProfile::Section& read) {
        ++again;
        EXPECT_EQ(read.name, section.name);
        EXPECT_EQ(read.keys, section.keys) << section.name;
      });
      EXPECT_EQ(again, 1) << section.name;
    });
    return visited;
  };
  Visited expected = {
      {"RS232C",
       {{"bps", "9600"}, {"portname", ""}, {"Stopbit", "1"}, {"paritymode", " a b "}, {"charbit", "8"},
        {"charbit", "9"}, {"extra", "x"}, {"bps", "1"}}},
      {"display", {{"HTML_DIR", "/srv/www/a b.html"}, {"late", "2"}}},
      {"\x83\x5D", {{"k", "sj"}}},
      {"\x83\x41", {{"name", "upper"}}},
      {"\x83\x61", {{"name", "lower"}}},
  };
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(Describe(layout));
    const std::string text = layout.mark + WithLineEnds(kHandWritten + "[Display]\nlate=2\n[rs232c]\nbps=1", layout.eol);
    platform::ParsedProfile profile(text);
    EXPECT_EQ(visit(profile), expected);
    profile.Set("Z", "k", "v");
    Visited edited = expected;
    edited.push_back({"Z", {{"k", "v"}}});
    EXPECT_EQ(visit(profile), edited);
  }
  EXPECT_EQ(visit(platform::ParsedProfile()), Visited());
}

TEST(MergeProfileWrites, AKeyEditedSinceItWasReadStaysAsItIsNow) {
  struct Case {
    const char* what;
    std::string found, now;
    std::vector<ProfileWrite> writes;
    std::string merged;
  };
  const std::vector<ProfileWrite> kFill = {{"S", "a", "1"}, {"S", "b", "2"}};
  const Case cases[] = {
      {"nothing changed in between: every write is set", "[S]\na=0x1\n", "[S]\na=0x1\n", kFill,
       "[S]\na=1\nb=2\n"},
      {"a value changed", "[S]\na=0x1\n", "[S]\na=7\n", kFill, "[S]\na=7\nb=2\n"},
      {"a key added", "[S]\na=1\n", "[S]\na=1\nb=9\n", kFill, "[S]\na=1\nb=9\n"},
      {"a key removed", "[S]\na=1\nb=x\n", "[S]\na=1\n", kFill, "[S]\na=1\n"},
      {"a section removed", "[S]\na=x\nb=x\n", "[T]\nc=3\n", kFill, "[T]\nc=3\n"},
      {"the file was absent, then created", "", "[S]\nb=9\n", kFill, "[S]\nb=9\na=1\n"},
      {"the file was absent, and is still", "", "", kFill, "[S]\na=1\nb=2\n"},
      {"the file was removed", "[S]\na=1\nb=x\n", "", kFill, ""},
      {"only the layout changed", "[S]\na = 1\nb=x\n", "; edited\r\n[s]\r\n A=1\r\nb=x\r\n", kFill,
       "; edited\r\n[s]\r\n A=1\r\nb=2\r\n"},
      {"another key changed", "[S]\nb=x\n", "[S]\nb=x\nc=3\n[T]\n", kFill, "[S]\nb=2\nc=3\na=1\n[T]\n"},
      {"a mark added", "[S]\na=x\n", kBom + "[S]\na=x\n", kFill, kBom + "[S]\na=1\nb=2\n"},
      {"a written key written again", "[S]\na=x\n", "[S]\na=x\n", {{"S", "a", "1"}, {"S", "a", "2"}},
       "[S]\na=2\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MergeProfileWrites(c.found, c.now, c.writes), c.merged) << c.what;
    // Without anything changed in between, the merge is the plain writes.
    std::string plain = c.now;
    for (const auto& w : c.writes) plain = SetProfileValue(plain, w.section, w.key, w.value);
    EXPECT_EQ(MergeProfileWrites(c.now, c.now, c.writes), plain) << c.what;
  }
}

TEST(ProfileHolds, TrueOnlyWhenSettingEveryWriteWouldChangeNothing) {
  const std::vector<ProfileWrite> writes = {{"RS232C", "bps", "9600"}, {"RS232C", "portname", "COM1"},
                                            {"Display", "HTML_DIR", "/x.html"}};
  const std::pair<std::string, bool> cases[] = {
      {"[RS232C]\nbps=9600\nportname=COM1\n[Display]\nHTML_DIR=/x.html\n", true},
      {kBom + "[rs232c]\r portname = COM1 \r BPS=\"9600\"\r[Display]\rHTML_DIR=/x.html", true},
      {"[RS232C]\nbps=0x2580\nportname=COM1\n[Display]\nHTML_DIR=/x.html\n", false},
      {"[RS232C]\nbps=9600\n[Display]\nHTML_DIR=/x.html\n", false},
      {"[RS232C]\nbps=9600\nportname=COM1\n[Display\nHTML_DIR=/x.html\n", false},
      {"", false},
  };
  for (const auto& [text, holds] : cases) {
    EXPECT_EQ(ProfileHolds(text, writes), holds) << text;
    if (holds) {
      for (const auto& w : writes) EXPECT_EQ(SetProfileValue(text, w.section, w.key, w.value), text);
    }
  }
  EXPECT_TRUE(ProfileHolds("", {}));
}

TEST(IsUtf16Text, TellsUtf16FromByteText) {
  const std::pair<std::string, bool> cases[] = {
      {std::string("\xFF\xFE[\0S\0]\0", 8), true},               // little-endian, with its mark
      {std::string("\xFE\xFF\0[\0S\0]", 8), true},               // big-endian, with its mark
      {std::string("[\0S\0]\0\r\0\n\0k\0=\0\x42\x30", 16), true},  // without a mark
      {std::string("\0[\0S\0]\0\n", 8), true},
      {"", false},
      {"[RS232C]\r\nbps=9600\r\n", false},
      {kBom + "[RS232C]\nparitymode=\x96\xB3\x82\xB5\n", false},
      {std::string("[S]\nk=nul\0byte\n", 16), false},
  };
  for (const auto& [text, utf16] : cases) EXPECT_EQ(IsUtf16Text(text), utf16) << text;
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
