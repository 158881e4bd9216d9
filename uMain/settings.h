// The settings file's keys, one row each: where the key stands, the member
// it sets, what a file without it means, the bounds a number is held to,
// and whether the end of a request writes it back. The module is made
// holding the defaults, and its read pass and write pass both walk the rows
// (TwmMain::ReadWriteSettings): a key is added, or its default or bounds
// changed, in its row alone.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

class TwmMain;

namespace settings {

// The least and the most a number may be: one outside them is taken as the
// nearer one when it is read.
struct Bounds {
  std::int32_t least, most;
};

// A key read as a 32-bit number, in any spelling TIniFile::ReadInteger
// takes, and written back in decimal.
struct Number {
  std::int32_t& (*member)(TwmMain&);
  std::int32_t fallback;  // for a key that is absent, empty or no number
  // Only for a key that is never written back: a bound applied on reading
  // would otherwise rewrite the site's own value.
  std::optional<Bounds> bounds = std::nullopt;
};

// A key read as text, as TIniFile::ReadString reads it (cut to 2047 bytes).
struct Text {
  std::string& (*member)(TwmMain&);
  // For an absent key; nullptr keeps what the member holds when the file is
  // read (the template beside the program, which depends on where it runs).
  const char* fallback;
  // The values the key may hold, letter case and surrounding blanks aside;
  // empty: any text. A file whose key holds another (not an empty one) is
  // refused before anything is taken from it.
  std::span<const std::string_view> choices = {};
};

struct Row {
  const char* section;
  const char* key;
  std::variant<Number, Text> value;
  bool written;           // the end of a request writes it back
  bool required = false;  // a file without it, or with it empty, is refused before anything is taken from it
  // A comment line the write-back puts above the key when it adds the key
  // to a file (the first run's): what to write there.
  const char* note = "";
};

// Every key, in the order the write-back adds missing keys to a file.
std::span<const Row> Rows();

// Whether `value` may stand in a key of `text`: empty, or one of its
// choices (letter case and surrounding blanks aside), or any text for a
// key without choices.
bool Chosen(const Text& text, std::string_view value);
// The choices, for a message: "any, post".
std::string Choices(const Text& text);

}  // namespace settings
