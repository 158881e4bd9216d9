// Splitting, decoding and looking up form fields, and the compact list a
// request keeps of them.
#include "cgi/fields.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/runtime/exceptions.h"

namespace {

using Fields = std::vector<std::string>;

struct SplitCase {
  std::string text;
  Fields fields;
};

TEST(SplitFields, SeparatorsQuotesAndLineBreaks) {
  // A quote that opens a field is dropped, and its closing quote ends the field: "cd"ef gives cd,
  // then ef. A quote further in is kept and shields separators up to its partner, after which one
  // character is consumed, so ab"cd"ef loses its e. An unclosed quote takes in the rest of the
  // text. A separator at the end adds no empty field, but one at the start or a doubled one does.
  const SplitCase cases[] = {
      {"", {}},
      {"a=1&b=2", {"a=1", "b=2"}},
      {"a=1&&b=2", {"a=1", "", "b=2"}},
      {"&a=1", {"", "a=1"}},
      {"a=1&", {"a=1"}},
      {"a=1\r\n", {"a=1"}},
      {"\r\n\r\na=1", {"a=1"}},
      {"a=1\nb=2\rc=3", {"a=1", "b=2", "c=3"}},
      {"a=1;b=2", {"a=1;b=2"}},
      {" a=1", {" a=1"}},
      {"x=\"a&b\"&y=1", {"x=\"a&b\"", "y=1"}},
      {"\"cd\"ef&g", {"cd", "ef", "g"}},
      {"ab\"cd\"ef&g", {"ab\"cd\"", "f", "g"}},
      {"a\"b&c", {"a\"b&c"}},
      {"\"cd\"&e", {"cd", "", "e"}},
      {"x=\"a\r\nb\"", {"x=\"a\r\nb\""}},
      {"\"", {}},
      {std::string("a=1&b=2\0&c=3", 11), {"a=1", "b=2"}},
      {std::string("a=1\0", 4), {"a=1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(cgi::SplitFields(c.text), c.fields) << c.text;
}

TEST(DecodeField, PlusPercentAndEveryByteValue) {
  // Decoding works on the whole field, name and value alike, so an escaped "=" or "&" comes out as
  // a plain character. A doubled percent sign gives one. The %00 case needs an explicit length of
  // 4, because a plain literal would end at the zero byte.
  const std::pair<std::string, std::string> cases[] = {
      {"zentakcommtext=A%2BB+C", "zentakcommtext=A+B C"},
      {"x=%41%4a", "x=AJ"},
      {"x=100%%", "x=100%"},
      {"x=%00y", std::string("x=\0y", 4)},
      {"%ff%FF", "\xff\xff"},
      {"a%3Db=c", "a=b=c"},
      {"a%26b", "a&b"},
  };
  for (const auto& [field, decoded] : cases) EXPECT_EQ(cgi::DecodeField(field), decoded) << field;
}

// The messages are Shift-JIS text; the tail names the position from 1.
TEST(DecodeField, MalformedEscapesNameWhereAndWhat) {
  // Expected when fewer than two characters follow the percent sign; the %XX in it is literal
  // text. In "x=%4" the sign is the third character, hence the 3 at the end.
  const std::string short_escape =
      "URL \x95\x5C\x8B\x4C\x97\x70\x83\x47\x83\x93\x83\x52\x81\x5B\x83\x68\x81\x69%XX\x81\x6A"
      "\x95\xB6\x8E\x9A\x97\xF1\x82\xCC\x83\x47\x83\x89\x81\x5B\x81\x46\x88\xCA\x92\x75 - ";
  // Expected when two characters follow but are not both hex digits; the three offending
  // characters are quoted between head and tail. For "abc=%4g1" that is %4g at position 5.
  const std::string bad_head =
      "URL \x95\x5C\x8B\x4C\x83\x47\x83\x93\x83\x52\x81\x5B\x83\x68\x82\xC5\x82\xCD\x8B\x96\x82\xB3"
      "\x82\xEA\x82\xC8\x82\xA2\x95\xB6\x8E\x9A (";
  const std::string bad_tail = ")\x81\x46\x88\xCA\x92\x75 - ";
  const std::pair<std::string, std::string> cases[] = {
      {"x=%4", short_escape + "3"},
      {"x=%", short_escape + "3"},
      {"%", short_escape + "1"},
      {"x=%zz", bad_head + "%zz" + bad_tail + "3"},
      {"x=% 4", bad_head + "% 4" + bad_tail + "3"},
      {"abc=%4g1", bad_head + "%4g" + bad_tail + "5"},
  };
  for (const auto& [field, message] : cases) {
    // EXPECT_THROW would check only the type, so the exception is caught by hand to compare its
    // message. Reaching the line after the call means nothing was thrown.
    try {
      cgi::DecodeField(field);
      ADD_FAILURE() << "decoded " << field;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), message) << field;
    }
  }
}

TEST(SplitFields, OneBadEscapeSpoilsTheWholeList) {
  EXPECT_THROW(cgi::SplitFields("a=1&b=%zz&c=3"), EConvertError);
  // A multipart body is split at its line breaks like other text, which leaves "100%" as a field
  // whose escape is cut short.
  EXPECT_THROW(cgi::SplitFields("------x\r\nContent-Disposition: form-data\r\n\r\n100%\r\n"), EConvertError);
}

TEST(FieldValue, FirstMatchingNameWinsRegardlessOfCase) {
  // Fields are decoded before the lookup, so a%3Db=c has become a=b=c and is found under "a" with
  // the value b=c. The name ends at the first "=", which is why q keeps 1=2.
  const Fields fields = cgi::SplitFields("hf_on=1&HF_ON=0&a%3Db=c&plain&q=1=2&z=&nul=%00x");
  const std::pair<std::string, std::string> cases[] = {
      {"hf_on", "1"}, {"HF_On", "1"}, {"a", "b=c"}, {"plain", ""},  {"q", "1=2"},
      {"z", ""},      {"missing", ""}, {"nul", std::string("\0x", 2)},
  };
  // A missing name, an entry without "=" and an empty value all give the same empty string, so a
  // caller can't tell them apart by the result.
  for (const auto& [name, value] : cases) EXPECT_EQ(cgi::FieldValue(fields, name), value) << name;

  // Leading spaces belong to the name; they are not trimmed.
  EXPECT_EQ(cgi::FieldValue({" a=1"}, "a"), "");
  // The search for "=" stops at a zero byte in the entry's name part.
  EXPECT_EQ(cgi::FieldValue({std::string("k\0=v", 4)}, std::string("k\0", 2)), "");
}

// Asked of a form that cannot be decoded: the raw entries, split as the
// fields are, first match wins.
TEST(RawFieldValue, FindsTheFirstEntryAsItStandsWhateverElseIsMalformed) {
  // Here nullopt marks a name that was not found, unlike FieldValue's empty string. Values come
  // back undecoded, so js%6Fn stays as written.
  const struct {
    std::string text;
    std::optional<std::string_view> value;
  } cases[] = {
      {"zentakcommtext=%G1&format=json", "json"},
      {"FORMAT=json&x=%", "json"},
      {"format=json\r\nx=%zz", "json"},
      {"format=html&format=json", "html"},
      {"x=\"a&format=json\"&y=%", std::nullopt},  // inside quotes: no entry of its own
      {"myformat=json", std::nullopt},
      {"format%3Djson", std::nullopt},
      {"format=js%6Fn", "js%6Fn"},
      {std::string("a=1\0&format=json", 16), std::nullopt},  // a zero byte ends the text
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cgi::RawFieldValue(c.text, "format"), c.value) << c.text;
}

// The list a request keeps finds what the rule finds: the entries with a
// name, in order, and the same value for every name.
TEST(FieldList, KeepsTheEntriesALookupCanFind) {
  const std::string long_plain = "long=" + std::string(40, 'L');
  const std::string texts[] = {
      "",
      "a=1&&b=2&",
      "hf_on=1&HF_ON=0&a%3Db=c&plain&q=1=2&z=&nul=%00x&=empty",
      "\"x=a&b\"&y=1&ab\"cd\"ef&g=\"c\"",
      "x=\"a\r\nb\"\r\n\r\nc=3\nd=4\re=5",
      std::string("k%00=v&k=w&a=1\0&b=2", 20),
      long_plain + "&" + long_plain + "2&zentakcommtext=" + std::string(200, 'A'),
      "nolongname_without_an_equals_sign_at_all&x=1",
      "pluses=" + std::string(300, '+') + "&escapes=" + std::string(90, '%') ,
      "quoted=\"" + std::string(30, 'q') + "\"&\"" + long_plain + "\"",
      "=" + std::string(20, '=') + "&" + std::string(20, 'x') + "=y",
  };
  for (const std::string& text : texts) {
    // SplitFields and FieldValue serve as the reference that the compact list has to match.
    const Fields all = cgi::SplitFields(text);
    // These views point into the strings of "all", which must stay alive and unchanged until the
    // comparison below.
    std::vector<std::string_view> named;
    std::vector<std::string> names = {"", "a", "k", "zentakcommtext", "missing", std::string("k\0", 2)};
    for (const std::string& entry : all) {
      // The length 2 keeps the zero byte in the search set. An entry whose zero byte comes before
      // its first "=" can't be looked up: k%00=v decodes to such a one and is left out.
      const std::size_t eq = entry.find_first_of(std::string_view("=\0", 2));
      if (eq == std::string::npos || entry[eq] != '=') continue;
      named.push_back(entry);
      // Names found in the text are looked up as well as the fixed ones, so duplicates such as
      // hf_on and HF_ON are compared under both spellings.
      names.push_back(entry.substr(0, eq));
    }
    const cgi::FieldList list(text);
    EXPECT_EQ(list.Entries(), named) << text;
    for (const std::string& name : names) {
      EXPECT_EQ(list.Value(name), cgi::FieldValue(all, name)) << text << " / " << name;
    }
  }
}

TEST(FieldList, OneBadEscapeSpoilsTheWholeList) {
  EXPECT_THROW(cgi::FieldList("a=1&b=%zz&c=3"), EConvertError);
  EXPECT_THROW(cgi::FieldList("a=1&no-name-but-%4"), EConvertError);  // kept or not, every field is decoded
}

// Whatever the shape of the text, the list holds no more than the text's
// size and a sixty-fourth; plain long fields cost next to nothing.
TEST(FieldList, HoldsNoMoreThanTheText) {
  const std::size_t n = 1 << 20;
  auto repeat = [&](const std::string& unit) {
    // Adds whole units only, so the text never exceeds n and no field is cut in the middle.
    std::string text;
    while (text.size() + unit.size() <= n) text += unit;
    return text;
  };
  struct Case {
    std::string what, text;
    // The bound before the allowance added in the final check; 0 means the entries themselves
    // should cost nothing because none has a name.
    std::size_t at_most;
  };
  // "zentakcommtext=" is 15 bytes, so n - 15 characters of value make a text of exactly n bytes. A
  // run of plain letters has to stay within 16 bytes plus the allowance, while plus signs, which
  // decoding changes, may take up to n.
  const Case cases[] = {
      {"empty fields", std::string(n, '&'), 0},
      {"fields without a name", repeat("x&"), 0},
      {"tiny fields", repeat("a=1&"), n},
      {"bare equals signs", repeat("=&"), n},
      {"escaped tiny fields", repeat("%41=%42&"), n},
      {"one plain field", "zentakcommtext=" + std::string(n - 15, 'A'), 16},
      {"one field of spaces", "zentakcommtext=" + std::string(n - 15, '+'), n},
      {"fields of 63 and 64 bytes", repeat("x=" + std::string(61, '+') + "&y=" + std::string(61, '+') + "+&"), n},
      {"plain 16-byte fields", repeat("abcdefgh=1234567&"), n},
  };
  for (const auto& c : cases) {
    const cgi::FieldList list(c.text);
    // For a text of 1048576 bytes the allowance is 16384 + 16, so the plain field may hold at most
    // 16416 bytes.
    EXPECT_LE(list.HeldBytes(), c.at_most + c.text.size() / 64 + 16) << c.what;
  }
}

TEST(ContentLength, ConvertsOrGivesMinusOne) {
  // Both $ and 0x introduce hex, so $10 is 16. A leading space is accepted but a trailing one is
  // not. Negative numbers pass through unchanged, so a caller has to expect values below zero
  // other than -1. The last number doesn't fit a 32-bit int and counts as a failed conversion.
  const std::pair<const char*, int> cases[] = {
      {"16", 16}, {"$10", 16}, {"0x10", 16}, {" 7", 7}, {"+3", 3}, {"0", 0},
      {"-5", -5}, {"abc", -1}, {"12 ", -1}, {"", -1}, {"99999999999", -1},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(cgi::ContentLengthFromText(text), value) << text;
}

}  // namespace
