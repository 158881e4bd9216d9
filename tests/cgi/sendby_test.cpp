// The SendBy setting's words, and which methods it lets send.
#include "cgi/sendby.h"

#include <gtest/gtest.h>

namespace {

// The tests fix how the SendBy setting is read and what it then refuses. A setting turns into
// false for any method, true for POST only, or no value for an unknown word. That flag goes to
// SendByRefusal, which returns nothing when the send may go on and otherwise the line to log.
TEST(SendBy, TheSettingsWords) {
  const std::pair<const char*, std::optional<bool>> cases[] = {
      {"", false},           {"any", false},       {" ANY\t", false},   {"post", true},
      {"Post", true},        {"\tPOST ", true},    {"get", std::nullopt}, {"posts", std::nullopt},
      {"post get", std::nullopt}, {"none", std::nullopt}, {"p", std::nullopt},
  };
  for (const auto& [text, post_only] : cases) EXPECT_EQ(cgi::PostOnlyFromSetting(text), post_only) << text;
}

TEST(SendBy, OnlyAPostSendsWhenTheSettingSaysPost) {
  for (const char* method : {"GET", "HEAD", "PUT", "POST"}) {
    EXPECT_EQ(cgi::SendByRefusal(method, false), std::nullopt) << method;
  }
  for (const char* method : {"POST", "post"}) EXPECT_EQ(cgi::SendByRefusal(method, true), std::nullopt) << method;
  // (method, as the log line shows it)
  const std::pair<const char*, std::string> refused[] = {
      {"GET", "GET"}, {"HEAD", "HEAD"}, {"OPTIONS", "OPTIONS"}, {"PUT", "PUT"},
      {"POSTS", "POSTS"}, {"", "(no method)"}, {"GET\n", "GET\\x0a"},
  };
  // A newline in the method is shown as \x0a, so a refusal stays on one log line.
  for (const auto& [method, shown] : refused) {
    EXPECT_EQ(cgi::SendByRefusal(method, true), "refused a send by " + shown + ": [Access] SendBy is post") << method;
  }
}

}  // namespace
