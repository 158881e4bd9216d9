// Form fields: splitting a query string or body, decoding each field, and
// the compact list a request keeps of them.
#include "cgi/fields.h"

#include <string>

#include "platform/runtime/exceptions.h"
#include "platform/runtime/strconv.h"
#include "platform/runtime/text.h"

namespace cgi {
namespace {

using platform::HexDigitValue;
using platform::ToLowerAscii;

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

// Calls visit(field, where it begins) for every field of `text`, which ends
// at its first zero byte already.
template <class Visit>
void ForEachField(std::string_view text, Visit visit) {
  std::size_t pos = 0;
  while (pos != std::string_view::npos) {
    while (pos < text.size() && (text[pos] == '\r' || text[pos] == '\n')) ++pos;
    const FieldSpan span = ScanField(text, pos);
    if (span.begin < text.size()) visit(text.substr(span.begin, span.end - span.begin), span.begin);
    pos = span.next;
  }
}

// Whether the entry's name (the text before its first "=", when no zero
// byte comes first) is `name`, ASCII letter case aside.
bool NameIs(std::string_view entry, std::string_view name) {
  const std::size_t n = name.size();
  if (entry.size() <= n || entry[n] != '=') return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (entry[i] == '=' || entry[i] == '\0' || ToLowerAscii(entry[i]) != ToLowerAscii(name[i])) return false;
  }
  return true;
}

// Entries at least this long that decoding leaves unchanged are kept as
// their place in the text: a record of at most ten bytes instead of a copy.
constexpr std::size_t kPlaceFrom = 16;

// Lengths and places as base-128 numbers, low digits first.
std::size_t VarintSize(std::size_t value) {
  std::size_t size = 1;
  for (; value >= 128; value >>= 7) ++size;
  return size;
}

void WriteVarint(char* at, std::size_t value) {
  for (; value >= 128; value >>= 7) *at++ = static_cast<char>((value & 127) | 128);
  *at = static_cast<char>(value);
}

void AppendVarint(std::string& out, std::size_t value) {
  char digits[10];
  WriteVarint(digits, value);
  out.append(digits, VarintSize(value));
}

std::size_t ReadVarint(std::string_view in, std::size_t& pos) {
  std::size_t value = 0;
  for (int shift = 0;; shift += 7) {
    const auto digit = static_cast<unsigned char>(in[pos++]);
    value |= static_cast<std::size_t>(digit & 127) << shift;
    if (digit < 128) return value;
  }
}

}  // namespace

std::optional<std::string_view> RawFieldValue(std::string_view text, std::string_view name) {
  text = text.substr(0, text.find('\0'));
  std::optional<std::string_view> value;
  ForEachField(text, [&](std::string_view entry, std::size_t) {
    if (!value && NameIs(entry, name)) value = entry.substr(name.size() + 1);
  });
  return value;
}

void DecodeFieldInto(std::string& out, std::string_view field) {
  const std::size_t n = field.size();
  std::size_t i = 0;
  while (i < n) {
    // Plain bytes go over in runs.
    std::size_t run = i;
    while (run < n && field[run] != '+' && field[run] != '%') ++run;
    out.append(field, i, run - i);
    i = run;
    if (i == n) break;
    if (field[i] == '+') {
      out += ' ';
      ++i;
    } else if (i + 1 < n && field[i + 1] == '%') {
      out += '%';
      i += 2;
    } else if (i + 2 >= n) {
      throw EConvertError(kShortEscape + std::to_string(i + 1));
    } else {
      const int hi = HexDigitValue(field[i + 1]), lo = HexDigitValue(field[i + 2]);
      if (hi < 0 || lo < 0) {
        throw EConvertError(kBadEscapeHead + std::string(field.substr(i, 3)) + kBadEscapeTail +
                            std::to_string(i + 1));
      }
      out += static_cast<char>(hi * 16 + lo);
      i += 3;
    }
  }
}

std::string DecodeField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  DecodeFieldInto(out, field);
  return out;
}

std::vector<std::string> SplitFields(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::vector<std::string> fields;
  ForEachField(text, [&](std::string_view raw, std::size_t) { fields.push_back(DecodeField(raw)); });
  return fields;
}

std::string FieldValue(const std::vector<std::string>& fields, std::string_view name) {
  for (const std::string& entry : fields) {
    if (NameIs(entry, name)) return entry.substr(name.size() + 1);
  }
  return {};
}

FieldList::FieldList(std::string_view text) : text_(text) {
  text = text.substr(0, text.find('\0'));
  // Enough for every record (see the class comment), so the records are
  // never moved to a larger buffer: a move would hold both at once.
  records_.reserve(text.size() + text.size() / 64 + 16);
  ForEachField(text, [&](std::string_view raw, std::size_t begin) {
    if (raw.size() >= kPlaceFrom && raw.find_first_of("+%") == std::string_view::npos) {
      // Decoding would copy it unchanged; its place in the text will do.
      if (raw.find('=') != std::string_view::npos) {
        AppendVarint(records_, raw.size() * 2 + 1);
        AppendVarint(records_, begin);
      }
      return;
    }
    // Decoded in place behind a one-byte length; a longer length makes room
    // for itself afterwards.
    const std::size_t at = records_.size();
    records_.push_back('\0');
    DecodeFieldInto(records_, raw);
    const std::string_view entry = std::string_view(records_).substr(at + 1);
    const std::size_t eq = entry.find_first_of(std::string_view("=\0", 2));
    if (eq == std::string_view::npos || entry[eq] != '=') {
      records_.resize(at);  // no lookup can find it
      return;
    }
    const std::size_t header = entry.size() * 2;
    records_.insert(at + 1, VarintSize(header) - 1, '\0');
    WriteVarint(&records_[at], header);
  });
}

template <class Visit>
void FieldList::ForEachEntry(Visit visit) const {
  const std::string_view records(records_);
  std::size_t pos = 0;
  while (pos < records.size()) {
    const std::size_t header = ReadVarint(records, pos), length = header >> 1;
    if (header & 1) {
      if (visit(text_.substr(ReadVarint(records, pos), length))) return;
    } else {
      if (visit(records.substr(pos, length))) return;
      pos += length;
    }
  }
}

std::string_view FieldList::Value(std::string_view name) const { return Find(name).value_or(std::string_view()); }

std::optional<std::string_view> FieldList::Find(std::string_view name) const {
  std::optional<std::string_view> value;
  ForEachEntry([&](std::string_view entry) {
    if (!NameIs(entry, name)) return false;
    value = entry.substr(name.size() + 1);
    return true;
  });
  return value;
}

std::vector<std::string_view> FieldList::Entries() const {
  std::vector<std::string_view> entries;
  ForEachEntry([&](std::string_view entry) {
    entries.push_back(entry);
    return false;
  });
  return entries;
}

std::int32_t ContentLengthFromText(std::string_view text) { return platform::ParseInt32(text).value_or(-1); }

}  // namespace cgi
