// A strict reading of one JSON object without blanks, as the gateway's JSON
// answer is: enough to check an answer by another road than the code that
// wrote it.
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
// for a boolean, with `boolean` set; null; an array's items; an object's
// members' values in `items`, their names in `names`.
struct JsonValue {
  enum class Kind { kString, kBoolean, kNull, kArray, kObject };
  Kind kind = Kind::kString;
  std::string text;
  bool boolean = false;
  std::vector<JsonValue> items;
  std::vector<std::string> names;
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

inline std::optional<JsonValue> Value(std::string_view s, std::size_t& i, int depth);

// The members of the object at `i` (its opening brace); moves `i` past it.
inline std::optional<JsonMembers> Object(std::string_view s, std::size_t& i, int depth) {
  if (depth > 16 || i >= s.size() || s[i++] != '{') return std::nullopt;
  JsonMembers members;
  if (i < s.size() && s[i] == '}') return ++i, members;
  for (;;) {
    auto name = String(s, i);
    if (!name || i >= s.size() || s[i++] != ':') return std::nullopt;
    auto value = Value(s, i, depth + 1);
    if (!value) return std::nullopt;
    members.emplace_back(std::move(*name), std::move(*value));
    if (i >= s.size()) return std::nullopt;
    if (s[i] == '}') return ++i, members;
    if (s[i++] != ',') return std::nullopt;
  }
}

inline std::optional<JsonValue> Value(std::string_view s, std::size_t& i, int depth) {
  JsonValue value;
  using Kind = JsonValue::Kind;
  if (s.substr(i, 4) == "true" || s.substr(i, 5) == "false") {
    value.kind = Kind::kBoolean;
    value.boolean = true;
    value.text = s[i] == 't' ? "true" : "false";
    i += value.text.size();
  } else if (s.substr(i, 4) == "null") {
    value.kind = Kind::kNull;
    i += 4;
  } else if (i < s.size() && s[i] == '{') {
    auto members = Object(s, i, depth);
    if (!members) return std::nullopt;
    value.kind = Kind::kObject;
    for (auto& [name, member] : *members) {
      value.names.push_back(std::move(name));
      value.items.push_back(std::move(member));
    }
  } else if (i < s.size() && s[i] == '[') {
    value.kind = Kind::kArray;
    if (depth > 16) return std::nullopt;
    ++i;
    if (i < s.size() && s[i] == ']') return ++i, value;
    for (;;) {
      auto item = Value(s, i, depth + 1);
      if (!item) return std::nullopt;
      value.items.push_back(std::move(*item));
      if (i >= s.size()) return std::nullopt;
      if (s[i] == ']') return ++i, value;
      if (s[i++] != ',') return std::nullopt;
    }
  } else {
    auto string = String(s, i);
    if (!string) return std::nullopt;
    value.text = std::move(*string);
  }
  return value;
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
// one JSON object with no blanks (values of any kind but numbers); nothing
// otherwise.
inline std::optional<JsonMembers> ParseJsonObject(std::string_view text) {
  if (!ValidUtf8(text)) return std::nullopt;
  std::size_t i = 0;
  auto members = json_detail::Object(text, i, 0);
  return i == text.size() ? members : std::nullopt;
}

// The same, for an object whose values are all strings or booleans.
inline std::optional<JsonMembers> ParseFlatJsonObject(std::string_view text) {
  auto members = ParseJsonObject(text);
  if (!members) return std::nullopt;
  for (const auto& [name, value] : *members) {
    if (value.kind != JsonValue::Kind::kString && value.kind != JsonValue::Kind::kBoolean) return std::nullopt;
  }
  return members;
}

}  // namespace testsupport
