// The JSON body's reader: a strict scan of one object of strings.
#include "cgi/jsonform.h"

#include <optional>

#include "platform/runtime/text.h"

namespace cgi {
namespace {

constexpr std::string_view kShape =
    "a JSON body must be one object whose values are strings, such as {\"zentakcommtext\":\"PWR?\"}";

bool IsJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Letters, digits and "-._~" stand for themselves in a form; every other
// byte goes as %XX, so no value can end its field or start another.
void AppendEncoded(std::string& out, std::string_view bytes) {
  for (const char c : bytes) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += c;
    } else {
      out += '%';
      platform::AppendHexByte(out, static_cast<unsigned char>(c), platform::HexLetters::kUpper);
    }
  }
}

// One pass over the body, stopping at the first fault.
class Reader {
 public:
  explicit Reader(std::string_view body) : s_(body) {}

  JsonForm Read() {
    JsonForm form;
    SkipBlanks();
    if (!Take('{')) return Fault("the body is not an object");
    SkipBlanks();
    if (Take('}')) return Finish(std::move(form));
    for (;;) {
      const std::optional<std::string> name = String();
      if (!name) return Fault(why_);
      if (name->find_first_of(std::string_view("=\0", 2)) != std::string::npos) {
        return Fault("the name \"" + platform::EscapeForLog(*name) + "\" holds \"=\" or a zero byte");
      }
      SkipBlanks();
      if (!Take(':')) return Fault("no \":\" at byte " + Here());
      SkipBlanks();
      if (i_ < s_.size() && s_[i_] != '"') {
        return Fault("the value of \"" + platform::EscapeForLog(*name) + "\" is not a string");
      }
      const std::optional<std::string> value = String();
      if (!value) return Fault(why_);
      if (!form.text.empty()) form.text += '&';
      AppendEncoded(form.text, *name);
      form.text += '=';
      AppendEncoded(form.text, *value);
      SkipBlanks();
      if (Take('}')) return Finish(std::move(form));
      if (!Take(',')) return Fault("no \",\" or \"}\" at byte " + Here());
      SkipBlanks();
    }
  }

 private:
  JsonForm Finish(JsonForm form) {
    SkipBlanks();
    if (i_ != s_.size()) return Fault("more follows the object at byte " + Here());
    return form;
  }

  static JsonForm Fault(const std::string& why) { return {{}, std::string(kShape) + ": " + why}; }

  // The place of the next byte, counted from 1, or the end.
  std::string Here() const { return i_ < s_.size() ? std::to_string(i_ + 1) : std::string("the end"); }

  void SkipBlanks() {
    while (i_ < s_.size() && IsJsonBlank(s_[i_])) ++i_;
  }

  bool Take(char c) {
    if (i_ >= s_.size() || s_[i_] != c) return false;
    ++i_;
    return true;
  }

  std::optional<char32_t> Hex4() {
    if (s_.size() - i_ < 4) return std::nullopt;
    char32_t value = 0;
    for (int k = 0; k < 4; ++k) {
      const int digit = platform::HexDigitValue(s_[i_ + k]);
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<char32_t>(digit);
    }
    i_ += 4;
    return value;
  }

  // A "\u" escape after its "u": a code point, or a pair of surrogates
  // joined into one; a surrogate on its own is no character.
  std::optional<char32_t> CodePoint() {
    const std::optional<char32_t> unit = Hex4();
    if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return std::nullopt;
    if (*unit < 0xD800 || *unit > 0xDBFF) return unit;
    if (!Take('\\') || !Take('u')) return std::nullopt;
    const std::optional<char32_t> low = Hex4();
    if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
    return 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
  }

  // A string literal; nothing, with why_ said, when none stands here.
  std::optional<std::string> String() {
    if (!Take('"')) return Failed("no string at byte " + Here());
    static constexpr std::string_view kLetters = "\"\\/bfnrt", kMeaning = "\"\\/\b\f\n\r\t";
    std::string out;
    while (i_ < s_.size()) {
      const std::string at = Here();
      const char c = s_[i_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) return Failed("a control byte in a string at byte " + at);
      if (c != '\\') {
        out += c;
        continue;
      }
      const char letter = i_ < s_.size() ? s_[i_++] : '\0';
      if (const std::size_t k = kLetters.find(letter); letter && k != std::string_view::npos) {
        out += kMeaning[k];
      } else if (const std::optional<char32_t> cp = letter == 'u' ? CodePoint() : std::nullopt) {
        platform::AppendUtf8(out, *cp);
      } else {
        return Failed("a bad escape at byte " + at);
      }
    }
    return Failed("the body ends inside a string");
  }

  std::nullopt_t Failed(std::string why) {
    why_ = std::move(why);
    return std::nullopt;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::string why_;
};

}  // namespace

bool IsJsonContentType(std::string_view content_type) {
  const std::string_view media = platform::TrimBlanks(content_type.substr(0, content_type.find(';')));
  return platform::EqualsIgnoringAsciiCase(media, "application/json");
}

JsonForm FormFromJson(std::string_view body) { return Reader(body).Read(); }

}  // namespace cgi
