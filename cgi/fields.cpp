// Form fields: splitting a query string or body into fields, decoding
// them, and looking one up by name.
#include "cgi/fields.h"

#include "platform/runtime/exceptions.h"
#include "platform/runtime/strconv.h"

namespace cgi {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "URL 表記用エンコード（%XX）文字列のエラー：位置 - " (escape cut short)
const char kShortEscape[] =
    "URL \x95\x5C\x8B\x4C\x97\x70\x83\x47\x83\x93\x83\x52\x81\x5B\x83\x68\x81\x69%XX\x81\x6A"
    "\x95\xB6\x8E\x9A\x97\xF1\x82\xCC\x83\x47\x83\x89\x81\x5B\x81\x46\x88\xCA\x92\x75 - ";
// "URL 表記エンコードでは許されない文字 (" (escape with a non-hex digit)
const char kBadEscapeHead[] =
    "URL \x95\x5C\x8B\x4C\x83\x47\x83\x93\x83\x52\x81\x5B\x83\x68\x82\xC5\x82\xCD\x8B\x96\x82\xB3"
    "\x82\xEA\x82\xC8\x82\xA2\x95\xB6\x8E\x9A (";
// ")：位置 - "
const char kBadEscapeTail[] = ")\x81\x46\x88\xCA\x92\x75 - ";

// One field as the scan leaves it: [begin, end) is its text, `next` where
// the scan goes on (npos when the text is done).
struct FieldSpan {
  std::size_t begin, end, next;
};

FieldSpan ScanField(std::string_view text, std::size_t start) {
  const std::size_t n = text.size();
  std::size_t begin = start;
  bool leading_quote = false, quoted = false, closed = false;
  std::size_t i = start;
  while (i < n) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        closed = true;
        break;
      }
    } else if (c == '&' || c == '\r' || c == '\n') {
      break;
    } else if (c == '"') {
      quoted = true;
      if (i == start) {
        leading_quote = true;
        begin = i + 1;
      }
    }
    ++i;
  }
  std::size_t end = i;
  if (closed && !leading_quote) end = i + 1;  // the closing quote stays in the field
  return {begin, end, end >= n ? std::string_view::npos : end + 1};
}

}  // namespace

std::string DecodeField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    if (c == '+') {
      out += ' ';
    } else if (c != '%') {
      out += c;
    } else if (i + 1 < field.size() && field[i + 1] == '%') {
      out += '%';
      ++i;
    } else if (i + 2 >= field.size()) {
      throw EConvertError(kShortEscape + std::to_string(i + 1));
    } else {
      const int hi = HexValue(field[i + 1]), lo = HexValue(field[i + 2]);
      if (hi < 0 || lo < 0) {
        throw EConvertError(kBadEscapeHead + std::string(field.substr(i, 3)) + kBadEscapeTail +
                            std::to_string(i + 1));
      }
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    }
  }
  return out;
}

std::vector<std::string> SplitFields(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::vector<std::string> fields;
  std::size_t pos = 0;
  while (pos != std::string_view::npos) {
    while (pos < text.size() && (text[pos] == '\r' || text[pos] == '\n')) ++pos;
    const FieldSpan span = ScanField(text, pos);
    if (span.begin < text.size()) fields.push_back(DecodeField(text.substr(span.begin, span.end - span.begin)));
    pos = span.next;
  }
  return fields;
}

std::string FieldValue(const std::vector<std::string>& fields, std::string_view name) {
  for (const std::string& entry : fields) {
    const std::size_t eq = entry.find_first_of(std::string_view("=\0", 2));
    if (eq == std::string::npos || entry[eq] != '=') continue;
    if (eq != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < eq && same; ++i) {
      auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
      same = fold(entry[i]) == fold(name[i]);
    }
    if (same) return entry.substr(eq + 1);
  }
  return {};
}

std::int32_t ContentLengthFromText(std::string_view text) { return platform::ParseInt32(text).value_or(-1); }

}  // namespace cgi
