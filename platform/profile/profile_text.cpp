// The settings file's text rules. Pure functions over whole texts: the file
// code reads and writes bytes, everything about lines happens here.
#include "platform/profile/profile_text.h"

#include <algorithm>
#include <utility>

#include "platform/runtime/codepage.h"
#include "platform/runtime/text.h"

namespace platform {
namespace {

// A UTF-8 byte-order mark, as some editors put before the first line.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The mark at the start of `text`, if any, and the lines after it.
std::pair<std::string_view, std::string_view> SplitBom(std::string_view text) {
  const std::size_t mark = text.substr(0, kUtf8Bom.size()) == kUtf8Bom ? kUtf8Bom.size() : 0;
  return {text.substr(0, mark), text.substr(mark)};
}

bool IsQuoted(std::string_view s) { return s.size() >= 2 && s.front() == '"' && s.back() == '"'; }

// Case-insensitive for ASCII letters only: the second byte of a double-byte
// character may look like a letter and must still match exactly.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size();) {
    const std::size_t len = CharLength(a, i);
    if (len == 2) {
      if (a.substr(i, 2) != b.substr(i, 2)) return false;
    } else if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) {
      return false;
    }
    i += len;
  }
  return true;
}

// ']' can be the second byte of a double-byte character, so the search walks
// characters, not bytes.
std::size_t FindSectionEnd(std::string_view line, std::size_t from) {
  for (std::size_t i = from; i < line.size(); i += CharLength(line, i)) {
    if (line[i] == ']') return i;
  }
  return std::string_view::npos;
}

// Values that would lose spaces or a pair of quotes on reading are written
// inside quotes, so that every value reads back as it was written.
std::string EncodeValue(std::string_view value) {
  const bool needs_quotes = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()) || IsQuoted(value));
  return needs_quotes ? "\"" + std::string(value) + "\"" : std::string(value);
}

// Where the next CR or LF stands, from `from`; npos when none does. A plain
// loop: find_first_of asks the set of two once for every byte of the file,
// and the file is read through for every key.
std::size_t FindLineEnd(std::string_view text, std::size_t from = 0) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') return i;
  }
  return std::string_view::npos;
}

struct LineSpan {
  std::size_t begin, end, next;  // text [begin, end), line end [end, next)
};

// A line ends at LF, at CR LF, or at a CR alone (as old Mac editors save);
// LF CR is two line ends.
std::vector<LineSpan> SplitLines(std::string_view text) {
  std::vector<LineSpan> lines;
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t end = FindLineEnd(text, begin);
    if (end == std::string_view::npos) {
      lines.push_back({begin, text.size(), text.size()});
      break;
    }
    const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
    const std::size_t next = end + (crlf ? 2 : 1);
    lines.push_back({begin, end, next});
    begin = next;
  }
  return lines;
}

// New lines end like the file's first line: LF, CR LF or CR (LF for a file
// without a line end).
std::string_view LineEnding(std::string_view text) {
  const std::size_t end = FindLineEnd(text);
  if (end == std::string_view::npos || text[end] == '\n') return "\n";
  return end + 1 < text.size() && text[end + 1] == '\n' ? "\r\n" : "\r";
}

// What completes a last line that has no line end, so that its text and the
// value it holds stay as they read. A last CR already ends its line; in a
// file whose lines end in CR LF it was cut off from its LF, which is put
// back.
std::string_view LineEndToAdd(std::string_view text, std::string_view eol) {
  if (text.empty() || text.back() == '\n') return "";
  if (text.back() == '\r') return eol == "\r" ? "" : "\n";
  return eol;
}

// Where a key stands or where it would go.
struct KeyPlace {
  std::optional<std::size_t> key_line;      // the key's own line
  std::optional<std::size_t> section_line;  // first section of that name
  std::optional<std::size_t> insert_after;  // its last key line, else its section line
};

KeyPlace LocateKey(std::string_view text, const std::vector<LineSpan>& lines, std::string_view section,
                   std::string_view key) {
  KeyPlace place;
  bool inside = false;     // in any section of that name
  bool in_first = false;   // in the first one, where a new key goes
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const ProfileLine line = ParseProfileLine(text.substr(lines[n].begin, lines[n].end - lines[n].begin));
    if (line.kind == ProfileLine::Kind::Section) {
      inside = SameName(line.name, section);
      in_first = inside && !place.section_line;
      if (in_first) place.section_line = place.insert_after = n;
    } else if (inside && line.kind == ProfileLine::Kind::Key) {
      if (SameName(line.name, key)) {
        place.key_line = n;
        return place;
      }
      if (in_first) place.insert_after = n;
    }
  }
  return place;
}

std::string ReplaceValue(std::string_view text, const LineSpan& span, std::size_t value_begin,
                         std::string_view value) {
  std::string out(text.substr(0, span.begin + value_begin));
  out += EncodeValue(value);
  out += text.substr(span.end);
  return out;
}

std::string InsertLineAfter(std::string_view text, const LineSpan& span, const std::string& line,
                            std::string_view eol) {
  std::string out(text.substr(0, span.next));
  out += LineEndToAdd(out, eol);
  out += line;
  out += eol;
  out += text.substr(span.next);
  return out;
}

std::string AppendSection(std::string_view text, std::string_view section, const std::string& line,
                          std::string_view eol) {
  std::string out(text);
  out += LineEndToAdd(out, eol);
  out += "[";
  out += section;
  out += "]";
  out += eol;
  out += line;
  out += eol;
  return out;
}

}  // namespace

ProfileLine ParseProfileLine(std::string_view line) {
  ProfileLine parsed;
  const std::string_view trimmed = TrimBlanks(line);
  if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') return parsed;
  if (trimmed.front() == '[') {
    const std::size_t close = FindSectionEnd(trimmed, 1);
    if (close == std::string_view::npos) return parsed;
    parsed.kind = ProfileLine::Kind::Section;
    parsed.name = TrimBlanks(trimmed.substr(1, close - 1));
    return parsed;
  }
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return parsed;
  parsed.kind = ProfileLine::Kind::Key;
  parsed.name = TrimBlanks(line.substr(0, eq));
  parsed.value_begin = eq + 1;
  while (parsed.value_begin < line.size() && IsBlank(line[parsed.value_begin])) ++parsed.value_begin;
  std::string_view value = TrimBlanks(line.substr(parsed.value_begin));
  if (IsQuoted(value)) value = value.substr(1, value.size() - 2);
  parsed.value = value;
  return parsed;
}

std::optional<std::string> FindProfileValue(std::string_view text, std::string_view section,
                                            std::string_view key) {
  text = SplitBom(text).second;
  const std::vector<LineSpan> lines = SplitLines(text);
  const KeyPlace place = LocateKey(text, lines, section, key);
  if (!place.key_line) return std::nullopt;
  const LineSpan& span = lines[*place.key_line];
  return ParseProfileLine(text.substr(span.begin, span.end - span.begin)).value;
}

std::string SetProfileValue(std::string_view whole, std::string_view section, std::string_view key,
                            std::string_view value) {
  const auto [bom, text] = SplitBom(whole);
  const std::vector<LineSpan> lines = SplitLines(text);
  const KeyPlace place = LocateKey(text, lines, section, key);
  const std::string new_line = std::string(key) + "=" + EncodeValue(value);
  const std::string_view eol = LineEnding(text);
  if (place.key_line) {
    const LineSpan& span = lines[*place.key_line];
    const ProfileLine old = ParseProfileLine(text.substr(span.begin, span.end - span.begin));
    if (old.value == value) return std::string(whole);
    return std::string(bom) + ReplaceValue(text, span, old.value_begin, value);
  }
  if (place.insert_after) return std::string(bom) + InsertLineAfter(text, lines[*place.insert_after], new_line, eol);
  return std::string(bom) + AppendSection(text, section, new_line, eol);
}

bool ProfileHolds(std::string_view text, const std::vector<ProfileWrite>& writes) {
  for (const ProfileWrite& w : writes) {
    if (FindProfileValue(text, w.section, w.key) != w.value) return false;
  }
  return true;
}

std::string MergeProfileWrites(std::string_view found, std::string_view now,
                               const std::vector<ProfileWrite>& writes) {
  std::string merged(now);
  for (const ProfileWrite& w : writes) {
    if (FindProfileValue(now, w.section, w.key) != FindProfileValue(found, w.section, w.key)) continue;
    merged = SetProfileValue(merged, w.section, w.key, w.value);
  }
  return merged;
}

bool IsUtf16Text(std::string_view text) {
  if (text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF") return true;
  // Without a mark: the zero bytes that every ASCII character brings along.
  // A settings file in a byte code page has none, or a stray one in a value.
  const std::size_t zeros = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\0'));
  return zeros > 0 && zeros * 4 >= text.size();
}

bool CanStoreProfileValue(std::string_view section, std::string_view key, std::string_view value) {
  for (std::string_view part : {section, key, value}) {
    if (FindLineEnd(part) != std::string_view::npos) return false;
  }
  const ProfileLine section_line = ParseProfileLine("[" + std::string(section) + "]");
  const ProfileLine key_line = ParseProfileLine(std::string(key) + "=" + EncodeValue(value));
  return section_line.kind == ProfileLine::Kind::Section && section_line.name == section &&
         key_line.kind == ProfileLine::Kind::Key && key_line.name == key && key_line.value == value;
}

}  // namespace platform
