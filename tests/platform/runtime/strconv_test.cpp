// Integer text, as a table of texts and values.
#include "platform/runtime/strconv.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* text;
  // Empty when the text is refused.
  std::optional<std::int32_t> value;
};

TEST(ParseInt32, FollowsTheIntegerRules) {
  // Hex digits fill a 32-bit pattern, so $FFFFFFFF is -1, while decimals must fit the signed
  // range: 2147483648 is refused. Leading spaces are skipped, but a tab or a trailing space
  // refuses the text. The sign goes before the prefix, as in -0x10.
  const Case cases[] = {
      {"9600", 9600},          {"007", 7},
      {"  42", 42},            {"+5", 5},
      {"-5", -5},              {"$2580", 9600},
      {"x2580", 9600},         {"X2580", 9600},
      {"0x2580", 9600},        {"0X10", 16},
      {"-0x10", -16},          {"$ff", 255},
      {"$FFFFFFFF", -1},       {"$80000000", INT32_MIN},
      {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt}, {"-2147483649", std::nullopt},
      {"$100000000", std::nullopt}, {"", std::nullopt},
      {" ", std::nullopt},     {"-", std::nullopt},
      {"$", std::nullopt},     {"0x", std::nullopt},
      {"12 ", std::nullopt},   {"9600 baud", std::nullopt},
      {"FFFF", std::nullopt},  {"1e3", std::nullopt},
      {"\t5", std::nullopt},   {"--5", std::nullopt},
      {"0", 0},                {"-0", 0},
  };
  for (const auto& c : cases) {
    // The quotes make blanks at either end visible in a failure message.
    EXPECT_EQ(platform::ParseInt32(c.text), c.value) << '"' << c.text << '"';
  }
}

}  // namespace
