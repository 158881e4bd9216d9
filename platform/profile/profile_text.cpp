// The settings file's text rules. Pure functions over whole texts: the file
// code reads and writes bytes, everything about lines happens here.
#include "platform/profile/profile_text.h"

#include "platform/runtime/codepage.h"

namespace platform {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool IsQuoted(std::string_view s) { return s.size() >= 2 && s.front() == '"' && s.back() == '"'; }

char FoldAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Case-insensitive for ASCII letters only: the second byte of a double-byte
// character may look like a letter and must still match exactly.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size();) {
    const std::size_t len = CharLength(a, i);
    if (len == 2) {
      if (a.substr(i, 2) != b.substr(i, 2)) return false;
    } else if (FoldAscii(a[i]) != FoldAscii(b[i])) {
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
  const bool needs_quotes = !value.empty() && (IsSpace(value.front()) || IsSpace(value.back()) || IsQuoted(value));
  return needs_quotes ? "\"" + std::string(value) + "\"" : std::string(value);
}

struct LineSpan {
  std::size_t begin, end, next;  // text [begin, end), line end [end, next)
};

std::vector<LineSpan> SplitLines(std::string_view text) {
  std::vector<LineSpan> lines;
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t lf = text.find('\n', begin);
    if (lf == std::string_view::npos) {
      // A last line cut off after its CR reads as if its LF were there.
      const std::size_t end = text.back() == '\r' ? text.size() - 1 : text.size();
      lines.push_back({begin, end, text.size()});
      break;
    }
    const std::size_t end = lf > begin && text[lf - 1] == '\r' ? lf - 1 : lf;
    lines.push_back({begin, end, lf + 1});
    begin = lf + 1;
  }
  return lines;
}

std::string_view LineEnding(std::string_view text) {
  const std::size_t lf = text.find('\n');
  return lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
}

// What completes a last line that has no LF, so that its text and the
// value it holds stay as they read.
std::string_view LineEndToAdd(std::string_view text) {
  if (text.empty() || text.back() == '\n') return "";
  return text.back() == '\r' ? "\n" : LineEnding(text);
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

std::string InsertLineAfter(std::string_view text, const LineSpan& span, const std::string& line) {
  const std::string_view eol = LineEnding(text);
  std::string out(text.substr(0, span.next));
  out += LineEndToAdd(out);
  out += line;
  out += eol;
  out += text.substr(span.next);
  return out;
}

std::string AppendSection(std::string_view text, std::string_view section, const std::string& line) {
  const std::string_view eol = LineEnding(text);
  std::string out(text);
  out += LineEndToAdd(out);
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
  const std::string_view trimmed = Trim(line);
  if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') return parsed;
  if (trimmed.front() == '[') {
    const std::size_t close = FindSectionEnd(trimmed, 1);
    if (close == std::string_view::npos) return parsed;
    parsed.kind = ProfileLine::Kind::Section;
    parsed.name = Trim(trimmed.substr(1, close - 1));
    return parsed;
  }
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return parsed;
  parsed.kind = ProfileLine::Kind::Key;
  parsed.name = Trim(line.substr(0, eq));
  parsed.value_begin = eq + 1;
  while (parsed.value_begin < line.size() && IsSpace(line[parsed.value_begin])) ++parsed.value_begin;
  std::string_view value = Trim(line.substr(parsed.value_begin));
  if (IsQuoted(value)) value = value.substr(1, value.size() - 2);
  parsed.value = value;
  return parsed;
}

std::optional<std::string> FindProfileValue(std::string_view text, std::string_view section,
                                            std::string_view key) {
  const std::vector<LineSpan> lines = SplitLines(text);
  const KeyPlace place = LocateKey(text, lines, section, key);
  if (!place.key_line) return std::nullopt;
  const LineSpan& span = lines[*place.key_line];
  return ParseProfileLine(text.substr(span.begin, span.end - span.begin)).value;
}

std::string SetProfileValue(std::string_view text, std::string_view section, std::string_view key,
                            std::string_view value) {
  const std::vector<LineSpan> lines = SplitLines(text);
  const KeyPlace place = LocateKey(text, lines, section, key);
  const std::string new_line = std::string(key) + "=" + EncodeValue(value);
  if (place.key_line) {
    const LineSpan& span = lines[*place.key_line];
    const ProfileLine old = ParseProfileLine(text.substr(span.begin, span.end - span.begin));
    if (old.value == value) return std::string(text);
    return ReplaceValue(text, span, old.value_begin, value);
  }
  if (place.insert_after) return InsertLineAfter(text, lines[*place.insert_after], new_line);
  return AppendSection(text, section, new_line);
}

bool CanStoreProfileValue(std::string_view section, std::string_view key, std::string_view value) {
  for (std::string_view part : {section, key, value}) {
    if (part.find_first_of("\r\n") != std::string_view::npos) return false;
  }
  const ProfileLine section_line = ParseProfileLine("[" + std::string(section) + "]");
  const ProfileLine key_line = ParseProfileLine(std::string(key) + "=" + EncodeValue(value));
  return section_line.kind == ProfileLine::Kind::Section && section_line.name == section &&
         key_line.kind == ProfileLine::Kind::Key && key_line.name == key && key_line.value == value;
}

}  // namespace platform
