// A strict reading of one JSON object whose values are strings and
// booleans, as the gateway's JSON answer is: enough to check an answer by
// another road than the code that wrote it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/runtime/text.h"
#include "tests/support/utf8.h"

namespace testsupport {

// A member's value: a string's decoded text (UTF-8), or "true" / "false"
// for a boolean, with `boolean` set.
struct JsonValue {
  std::string text;
  bool boolean = false;
};
using JsonMembers = std::vector<std::pair<std::string, JsonValue>>;

namespace json_detail {

inline std::optional<unsigned> Hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t k = at; k < at + 4; ++k) {
    const int d = platform::HexDigitValue(s[k]);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(d);
  }
  return v;
}

// A string literal at `i` (its opening quote); moves `i` past it.
inline std::optional<std::string> String(std::string_view s, std::size_t& i) {
  if (i >= s.size() || s[i] != '"') return std::nullopt;
  std::string out;
  for (++i; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      ++i;
      return out;
    }
    if (c < 0x20) return std::nullopt;
    if (c != '\\') {
      out += static_cast<char>(c);
      continue;
    }
    if (++i >= s.size()) return std::nullopt;
    // The escapes with one letter, and what each stands for.
    static constexpr std::string_view kLetters = "\"\\/bfnrt", kMeaning = "\"\\/\b\f\n\r\t";
    if (const std::size_t k = kLetters.find(s[i]); k != std::string_view::npos) {
      out += kMeaning[k];
      continue;
    }
    if (s[i] != 'u') return std::nullopt;
    auto unit = Hex4(s, i + 1);
    if (!unit) return std::nullopt;
    i += 4;
    unsigned cp = *unit;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 2 >= s.size() || s[i + 1] != '\\' || s[i + 2] != 'u') return std::nullopt;
      const auto low = Hex4(s, i + 3);
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
      i += 6;
    }
    testsupport::AppendUtf8(out, cp);
  }
  return std::nullopt;
}

}  // namespace json_detail

// The text of `literal` when it is exactly one valid JSON string literal in
// valid UTF-8; nothing otherwise.
inline std::optional<std::string> ReadJsonString(std::string_view literal) {
  if (!ValidUtf8(literal)) return std::nullopt;
  std::size_t i = 0;
  std::optional<std::string> text = json_detail::String(literal, i);
  return i == literal.size() ? text : std::nullopt;
}

// The members of `text` in their order, when it is valid UTF-8 and exactly
// one JSON object with no blanks whose values are strings or booleans;
// nothing otherwise.
inline std::optional<JsonMembers> ParseFlatJsonObject(std::string_view text) {
  if (!ValidUtf8(text) || text.size() < 2 || text.front() != '{' || text.back() != '}') return std::nullopt;
  JsonMembers members;
  std::size_t i = 1;
  if (text[i] == '}') return i + 1 == text.size() ? std::optional(members) : std::nullopt;
  for (;;) {
    auto name = json_detail::String(text, i);
    if (!name || i >= text.size() || text[i++] != ':') return std::nullopt;
    JsonValue value;
    if (text.substr(i, 4) == "true" || text.substr(i, 5) == "false") {
      value.boolean = true;
      value.text = text[i] == 't' ? "true" : "false";
      i += value.text.size();
    } else {
      auto string = json_detail::String(text, i);
      if (!string) return std::nullopt;
      value.text = std::move(*string);
    }
    members.emplace_back(std::move(*name), std::move(value));
    if (i >= text.size()) return std::nullopt;
    if (text[i] == '}') return i + 1 == text.size() ? std::optional(members) : std::nullopt;
    if (text[i++] != ',') return std::nullopt;
  }
}

}  // namespace testsupport
