// A body sent as JSON, read as the form it stands for: the fields come back
// through the form reader the request uses, and every other body is refused
// saying where it went wrong.
#include "cgi/jsonform.h"

#include <gtest/gtest.h>

#include "cgi/fields.h"

namespace {

const std::string kShape =
    "a JSON body must be one object whose values are strings, such as {\"zentakcommtext\":\"PWR?\"}: ";

TEST(JsonForm, AnObjectOfStringsGivesTheFieldsAFormWould) {
  struct Case {
    std::string body;
    std::vector<std::pair<std::string, std::string>> fields;  // name, value looked up
  };
  const Case cases[] = {
      {R"({"zentakcommtext":"PWR?","format":"json"})", {{"zentakcommtext", "PWR?"}, {"format", "json"}}},
      {" \r\n{ \"hf_on\" : \"1\" ,\t\"hex_head\":\"02\" }\n", {{"HF_ON", "1"}, {"hex_head", "02"}}},
      // Escapes become their bytes; a form's own signs are only text.
      {R"({"t":"\u0002PON\u0003\r\n\"\\\/"})", {{"t", "\x02PON\x03\r\n\"\\/"}}},
      {R"({"t":"a&b=c%20+d","u":"x"})", {{"t", "a&b=c%20+d"}, {"u", "x"}}},
      {R"({"t":"\u00e9\ud83d\ude00"})", {{"t", "\xC3\xA9\xF0\x9F\x98\x80"}}},
      {R"({"t":"\u0000A"})", {{"t", std::string("\0A", 2)}}},
      // Bytes that are no UTF-8 (Shift-JIS) go over as they are.
      {"{\"t\":\"\x82\xA0\"}", {{"t", "\x82\xA0"}}},
      // The first of a name given twice, as for a form.
      {R"({"t":"first","t":"second"})", {{"t", "first"}}},
      {R"({})", {{"zentakcommtext", ""}}},
      {R"({"":"x","t":""})", {{"t", ""}}},
  };
  for (const auto& c : cases) {
    const cgi::JsonForm form = cgi::FormFromJson(c.body);
    EXPECT_EQ(form.fault, "") << c.body;
    const cgi::FieldList fields(form.text);
    for (const auto& [name, value] : c.fields) EXPECT_EQ(fields.Value(name), value) << c.body << " | " << name;
  }
}

TEST(JsonForm, AnyOtherBodySaysWhereItWentWrong) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "the body is not an object"},
      {"zentakcommtext=PWR%3F", "the body is not an object"},
      {R"(["PWR?"])", "the body is not an object"},
      {R"({"zentakcommtext":1})", "the value of \"zentakcommtext\" is not a string"},
      {R"({"a":["x"]})", "the value of \"a\" is not a string"},
      {R"({"a":null})", "the value of \"a\" is not a string"},
      {R"({"a":"x",})", "no string at byte 10"},
      {R"({a:"x"})", "no string at byte 2"},
      {R"({"a" "x"})", "no \":\" at byte 6"},
      {R"({"a":"x")", "no \",\" or \"}\" at byte the end"},
      {R"({"a":"x"} {})", "more follows the object at byte 11"},
      {R"({"a":"x)", "the body ends inside a string"},
      {R"({"a":"\q"})", "a bad escape at byte 7"},
      {R"({"a":"\u12"})", "a bad escape at byte 7"},
      {R"({"a":"\ud800x"})", "a bad escape at byte 7"},
      {R"({"a":"\udc00"})", "a bad escape at byte 7"},
      {"{\"a\":\"x\ny\"}", "a control byte in a string at byte 8"},
      {R"({"a=b":"x"})", "the name \"a=b\" holds \"=\" or a zero byte"},
      {"{\"a\\u0000\":\"x\"}", "the name \"a\\x00\" holds \"=\" or a zero byte"},
      {"{\"a\\n\":1}", "the value of \"a\\x0a\" is not a string"},
  };
  for (const auto& [body, why] : cases) {
    const cgi::JsonForm form = cgi::FormFromJson(body);
    EXPECT_EQ(form.fault, kShape + why) << body;
    EXPECT_EQ(form.text, "") << body;
  }
}

TEST(JsonForm, OnlyApplicationJsonIsJson) {
  const std::pair<const char*, bool> cases[] = {
      {"application/json", true},
      {"Application/JSON; charset=utf-8", true},
      {" application/json ;charset=UTF-8", true},
      {"application/x-www-form-urlencoded", false},
      {"text/json", false},
      {"application/json-patch+json", false},
      {"application/jsonx", false},
      {"multipart/form-data; boundary=x", false},
      {"", false},
  };
  for (const auto& [type, json] : cases) EXPECT_EQ(cgi::IsJsonContentType(type), json) << type;
}

}  // namespace
