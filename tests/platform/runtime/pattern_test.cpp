// The answer's patterns: what a match gives, bytes as bytes, and what the
// matcher refuses.
#include "platform/runtime/pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace {

using Groups = std::vector<std::string>;

platform::Pattern Compiled(std::string_view text) {
  auto compiled = platform::Pattern::Compile(text);
  if (auto* why = std::get_if<std::string>(&compiled)) ADD_FAILURE() << text << ": " << *why;
  return std::get<platform::Pattern>(std::move(compiled));
}

struct PatternCase {
  const char* pattern;
  std::string answer;
  std::optional<Groups> groups;
};

TEST(PatternTest, SearchGivesTheFirstMatchsGroups) {
  const PatternCase cases[] = {
      {"OK", "\x02OK\r", Groups{}},
      {"^OK", "\x02OK\r", std::nullopt},                       // anchored at the answer's start
      {"LAMP=(\\d+)", "PWR=1 LAMP=1234\r", Groups{"1234"}},
      {"(ON|OFF)", "OFF ON", Groups{"OFF"}},                  // the leftmost
      {"ER(\\d+)?(x)?", "ER401", Groups{"401", ""}},          // a group that took part in nothing
      {"(a*)b", "b", Groups{""}},                             // a group that matched no bytes
      {"(?i)pwr=(on)", "PWR=ON", Groups{"ON"}},
      {"(?i)caf\xe9", "CAF\xc9", Groups{}},                   // Latin-1 letters fold as bytes
      {"\\x00(.)\\xff", std::string("\x01\x00\x80\xff", 4), Groups{"\x80"}},  // bytes, not UTF-8
      {"(.)", "\xE9", Groups{"\xE9"}},                        // a byte that no UTF-8 holds
      {"caf\xC3\xA9 (\\w+)", "caf\xC3\xA9 ok", Groups{"ok"}}, // UTF-8 in the pattern is its bytes
      {"x", "", std::nullopt},
  };
  for (const PatternCase& c : cases) {
    EXPECT_EQ(Compiled(c.pattern).Search(c.answer), c.groups) << c.pattern;
  }
}

TEST(PatternTest, ThePatternsTheMatcherCannotTakeSayWhy) {
  for (const char* text : {"(", "a{2,1}", "(?<=a)b", "\\1(a)", "[z-a]"}) {
    const auto compiled = platform::Pattern::Compile(text);
    ASSERT_TRUE(std::holds_alternative<std::string>(compiled)) << text;
    EXPECT_FALSE(std::get<std::string>(compiled).empty()) << text;
  }
}

}  // namespace
