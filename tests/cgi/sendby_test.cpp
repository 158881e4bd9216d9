// The SendBy setting's words, and which methods it lets send.
#include "cgi/sendby.h"

#include <gtest/gtest.h>

namespace {

TEST(SendBy, TheSettingsWords) {
  const std::pair<const char*, std::optional<bool>> cases[] = {
      {"", false},           {"any", false},       {" ANY\t", false},   {"post", true},
      {"Post", true},        {"\tPOST ", true},    {"get", std::nullopt}, {"posts", std::nullopt},
      {"post get", std::nullopt}, {"none", std::nullopt}, {"p", std::nullopt},
  };
  for (const auto& [text, post_only] : cases) EXPECT_EQ(cgi::PostOnlyFromSetting(text), post_only) << text;
}

TEST(SendBy, OnlyAPostSendsWhenTheSettingSaysPost) {
  struct Case {
    const char* method;
    bool post_only;
    const char* reason;  // "" when the method may send
  };
  const Case cases[] = {
      {"GET", false, ""},
      {"HEAD", false, ""},
      {"PUT", false, ""},
      {"POST", true, ""},
      {"post", true, ""},
      {"GET", true, "refused a send by GET: [Access] SendBy is post"},
      {"HEAD", true, "refused a send by HEAD: [Access] SendBy is post"},
      {"OPTIONS", true, "refused a send by OPTIONS: [Access] SendBy is post"},
      {"PUT", true, "refused a send by PUT: [Access] SendBy is post"},
      {"POSTS", true, "refused a send by POSTS: [Access] SendBy is post"},
      {"", true, "refused a send by (no method): [Access] SendBy is post"},
      {"GET\n", true, "refused a send by GET\\x0a: [Access] SendBy is post"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cgi::SendByRefusal(c.method, c.post_only).value_or(""), c.reason) << c.method << " " << c.post_only;
  }
}

}  // namespace
