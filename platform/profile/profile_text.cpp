// The settings file's text rules: the text parsed into its lines, and the
// functions over whole texts built on it. The file code reads and writes
// bytes, everything about lines happens here.
#include "platform/profile/profile_text.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <tuple>
#include <unordered_map>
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
    // ASCII first: a byte below 0x80 is never a lead byte.
    if (static_cast<unsigned char>(a[i]) < 0x80) {
      if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
      ++i;
      continue;
    }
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

// The name with its ASCII letters lowered, double-byte characters kept
// whole: two names are SameName exactly when their keys are equal.
std::string NameKey(std::string_view name) {
  std::string key(name);
  for (std::size_t i = 0; i < key.size();) {
    const std::size_t len = CharLength(name, i);
    if (len == 1) key[i] = ToLowerAscii(key[i]);
    i += len;
  }
  return key;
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

// Where the next CR or LF stands, from `from`; npos when none does. memchr
// finds the LF many bytes at a time; a CR, rarer, is then looked for only
// within the line it would end.
std::size_t FindLineEnd(std::string_view text, std::size_t from = 0) {
  if (from >= text.size()) return std::string_view::npos;
  const char* begin = text.data() + from;
  const char* lf = static_cast<const char*>(std::memchr(begin, '\n', text.size() - from));
  const std::size_t span = lf ? static_cast<std::size_t>(lf - begin) : text.size() - from;
  const char* cr = static_cast<const char*>(std::memchr(begin, '\r', span));
  if (cr) return static_cast<std::size_t>(cr - text.data());
  return lf ? static_cast<std::size_t>(lf - text.data()) : std::string_view::npos;
}

// The line end that starts at `at`: a line ends at LF, at CR LF, or at a CR
// alone (as old Mac editors save); LF CR is two line ends.
std::string_view LineEndAt(std::string_view text, std::size_t at) {
  if (text[at] == '\n') return "\n";
  return at + 1 < text.size() && text[at + 1] == '\n' ? "\r\n" : "\r";
}

// A line parsed as ParseProfileLine parses it, into views of the line.
struct LineView {
  ProfileLine::Kind kind = ProfileLine::Kind::Other;
  std::string_view name, value;
  std::size_t value_begin = 0;
};

LineView ParseLineView(std::string_view line) {
  LineView parsed;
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

// The key lines between `begin` and `end` (a section's lines), in order,
// until `take` returns false.
template <class Take>
void ForEachKey(std::string_view text, std::size_t begin, std::size_t end, Take take) {
  while (begin < end) {
    const std::size_t at = FindLineEnd(text, begin);
    const std::size_t stop = at == std::string_view::npos ? text.size() : at;
    const LineView line = ParseLineView(text.substr(begin, stop - begin));
    if (line.kind == ProfileLine::Kind::Key && !take(line.name, line.value)) return;
    begin = at == std::string_view::npos ? stop : stop + LineEndAt(text, at).size();
  }
}

// Orders names as their NameKey would, without making them: equal exactly
// when SameName.
int CompareNames(std::string_view a, std::string_view b) {
  std::size_t a_pair = 0, b_pair = 0;  // where a's, b's double-byte character ends
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    char x = a[i], y = b[i];
    // ASCII first: names are mostly that, and a byte below 0x80 is never a
    // lead byte.
    if (static_cast<unsigned char>(x) < 0x80 && static_cast<unsigned char>(y) < 0x80 && i >= a_pair && i >= b_pair) {
      x = ToLowerAscii(x);
      y = ToLowerAscii(y);
      if (x != y) return x < y ? -1 : 1;
      continue;
    }
    if (i >= a_pair) {
      if (CharLength(a, i) == 2) {
        a_pair = i + 2;
      } else {
        x = ToLowerAscii(x);
      }
    }
    if (i >= b_pair) {
      if (CharLength(b, i) == 2) {
        b_pair = i + 2;
      } else {
        y = ToLowerAscii(y);
      }
    }
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// A hash of the name's NameKey, without making it.
std::uint32_t NameHash(std::string_view name) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      c = ToLowerAscii(c);
    } else if (CharLength(name, i) == 2) {
      hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
      c = name[++i];
    }
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  }
  return hash;
}

}  // namespace

ProfileLine ParseProfileLine(std::string_view line) {
  const LineView view = ParseLineView(line);
  ProfileLine parsed;
  parsed.kind = view.kind;
  parsed.name = view.name;
  parsed.value = view.value;
  parsed.value_begin = view.value_begin;
  return parsed;
}

ParsedProfile::ParsedProfile(std::string_view text) : ParsedProfile(std::string(text)) {}

ParsedProfile::ParsedProfile(std::string&& whole) {
  const auto [mark, text] = SplitBom(whole);
  mark_ = mark.empty() ? std::string_view() : kUtf8Bom;
  // New lines end like the first line: its end is the first one in the text.
  if (const std::size_t first = FindLineEnd(text); first != std::string_view::npos) eol_ = LineEndAt(text, first);
  if (whole.empty()) return;
  auto source = std::make_shared<Source_>();
  source->text = std::move(whole);
  const bool indexed = Index(*source);
  source_ = std::move(source);
  if (!indexed) lines_ = std::make_shared<std::vector<Line>>(SplitLines());
}

bool ParsedProfile::Index(Source_& source) const {
  const std::string_view whole = source.text;
  // Offsets of four bytes: a text beyond them is split into its lines at
  // once instead, as every text once was.
  if (whole.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  // A section line is a '[' after nothing but blanks on its line: the
  // brackets are found with memchr, many bytes at a time, and only their
  // lines are read, not the thousands of key lines between them.
  // Made once at its size, which the brackets bound.
  std::size_t brackets = 0;
  for (const char* at = whole.data(), *end = whole.data() + whole.size();
       (at = static_cast<const char*>(std::memchr(at, '[', static_cast<std::size_t>(end - at)))) != nullptr; ++at) {
    ++brackets;
  }
  std::vector<SectionSpan> sections;
  sections.reserve(brackets);
  const auto offset = [&](std::size_t at) { return static_cast<std::uint32_t>(at); };
  const std::size_t first = mark_.size();
  for (std::size_t from = first; from < whole.size();) {
    const void* found = std::memchr(whole.data() + from, '[', whole.size() - from);
    if (!found) break;
    const std::size_t bracket = static_cast<std::size_t>(static_cast<const char*>(found) - whole.data());
    std::size_t begin = bracket;
    while (begin > first && IsBlank(whole[begin - 1])) --begin;
    const std::size_t at = FindLineEnd(whole, bracket);
    const std::size_t stop = at == std::string_view::npos ? whole.size() : at;
    const std::size_t next = at == std::string_view::npos ? stop : stop + LineEndAt(whole, at).size();
    from = next;
    if (begin > first && whole[begin - 1] != '\n' && whole[begin - 1] != '\r') continue;
    const LineView parsed = ParseLineView(whole.substr(begin, stop - begin));
    if (parsed.kind != ProfileLine::Kind::Section) continue;
    if (!sections.empty()) sections.back().body_end = offset(begin);
    sections.push_back({offset(static_cast<std::size_t>(parsed.name.data() - whole.data())),
                        static_cast<std::uint32_t>(parsed.name.size()), offset(next), offset(whole.size()), 0});
  }
  // The sections of one name, found once by sorting their places by a hash
  // of the name as SameName compares it: a reader of all sections merges
  // them without comparing every name with every other, and the sort
  // compares numbers, not names that mostly share their first words.
  std::vector<std::uint64_t> order(sections.size());
  for (std::uint32_t n = 0; n < order.size(); ++n) {
    order[n] = std::uint64_t{NameHash(whole.substr(sections[n].name_begin, sections[n].name_size))} << 32 | n;
  }
  std::sort(order.begin(), order.end());
  std::vector<bool> merged(sections.size());
  const auto name_of = [&](std::uint64_t n) {
    return whole.substr(sections[n & 0xFFFFFFFF].name_begin, sections[n & 0xFFFFFFFF].name_size);
  };
  for (std::size_t run = 0, end = 0; run < order.size(); run = end) {
    for (end = run + 1; end < order.size() && order[end] >> 32 == order[run] >> 32;) ++end;
    for (std::size_t a = run; a < end; ++a) {
      if (merged[order[a] & 0xFFFFFFFF]) continue;
      std::uint32_t last = order[a] & 0xFFFFFFFF;
      for (std::size_t b = a + 1; b < end; ++b) {
        const std::uint32_t other = order[b] & 0xFFFFFFFF;
        if (merged[other] || CompareNames(name_of(order[a]), name_of(order[b])) != 0) continue;
        sections[last].next = other;
        merged[other] = true;
        last = other;
      }
    }
  }
  source.sections = std::move(sections);
  source.merged = std::move(merged);
  source.by_name = std::move(order);
  return true;
}

std::vector<ParsedProfile::Line> ParsedProfile::SplitLines() const {
  std::vector<Line> lines;
  if (!source_) return lines;
  const std::string_view text = std::string_view(source_->text).substr(mark_.size());
  // Room for every line at once: grown a step at a time, the lines of a
  // file of some thousand lines would be moved to fresh memory again and
  // again, and on a machine whose page faults are slow that cost a request
  // more than the parse.
  lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n') +
                                         std::count(text.begin(), text.end(), '\r')) +
                1);
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t at = FindLineEnd(text, begin);
    const std::size_t stop = at == std::string_view::npos ? text.size() : at;
    const std::string_view end = at == std::string_view::npos ? std::string_view() : LineEndAt(text, at);
    const std::string_view line = text.substr(begin, stop - begin);
    lines.push_back({std::string(line), end, ParseProfileLine(line)});
    begin = stop + end.size();
  }
  return lines;
}

const std::string& ParsedProfile::Source() const {
  static const std::string kNone;
  return source_ ? source_->text : kNone;
}

const std::vector<ParsedProfile::Line>& ParsedProfile::Lines() const {
  static const std::vector<Line> kNone;
  return lines_ ? *lines_ : kNone;
}

std::vector<ParsedProfile::Line>& ParsedProfile::OwnLines() {
  if (!lines_) {
    lines_ = std::make_shared<std::vector<Line>>(SplitLines());
  } else if (lines_.use_count() > 1) {
    lines_ = std::make_shared<std::vector<Line>>(*lines_);
  }
  return *lines_;
}

ParsedProfile::Place ParsedProfile::Locate(std::string_view section, std::string_view key) const {
  Place place;
  bool inside = false;    // in any section of that name
  bool in_first = false;  // in the first one, where a new key goes
  bool seen = false;      // the first one has been met
  const std::vector<Line>& lines = Lines();
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const ProfileLine& line = lines[n].parsed;
    if (line.kind == ProfileLine::Kind::Section) {
      inside = SameName(line.name, section);
      in_first = inside && !seen;
      if (in_first) {
        seen = true;
        place.insert_after = n;
      }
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

std::optional<std::string_view> ParsedProfile::Find(std::string_view section, std::string_view key) const {
  if (lines_) {
    const Place place = Locate(section, key);
    if (!place.key_line) return std::nullopt;
    return Lines()[*place.key_line].parsed.value;
  }
  if (!source_) return std::nullopt;
  const std::string_view text = source_->text;
  const std::vector<SectionSpan>& spans = source_->sections;
  // The first key line of any section of that name, in file order: the
  // sections of one name are chained in that order from the first of them.
  const std::vector<std::uint64_t>& order = source_->by_name;
  const std::uint64_t hash = NameHash(section);
  for (auto at = std::lower_bound(order.begin(), order.end(), hash << 32); at != order.end() && *at >> 32 == hash;
       ++at) {
    const std::uint32_t first = *at & 0xFFFFFFFF;
    if (source_->merged[first] || !SameName(text.substr(spans[first].name_begin, spans[first].name_size), section)) {
      continue;
    }
    std::optional<std::string_view> found;
    for (std::uint32_t n = first; !found; n = spans[n].next) {
      ForEachKey(text, spans[n].body_begin, spans[n].body_end, [&](std::string_view name, std::string_view value) {
        if (!SameName(name, key)) return true;
        found = value;
        return false;
      });
      if (spans[n].next == 0) break;
    }
    return found;
  }
  return std::nullopt;
}

std::optional<std::string_view> ParsedProfile::Section::Find(std::string_view key) const {
  for (const auto& [name, value] : keys) {
    if (SameName(name, key)) return value;
  }
  return std::nullopt;
}

void ParsedProfile::VisitSections(void (*visit)(void*, const Section&), void* context,
                                  bool (*want)(void*, std::string_view), void* want_context) const {
  if (lines_) return VisitLineSections(visit, context);
  if (!source_) return;
  const std::string_view text = source_->text;
  const std::vector<SectionSpan>& spans = source_->sections;
  const auto name_of = [&](std::uint32_t n) { return text.substr(spans[n].name_begin, spans[n].name_size); };
  const std::vector<bool>& merged = source_->merged;
  std::vector<std::pair<std::string_view, std::string_view>> keys;
  for (std::uint32_t first = 0; first < spans.size(); ++first) {
    if (merged[first]) continue;
    keys.clear();
    if (!want || want(want_context, name_of(first))) KeysOf(first, keys);
    visit(context, Section{name_of(first), keys, first});
  }
}

void ParsedProfile::KeysOf(std::uint32_t first, std::vector<std::pair<std::string_view, std::string_view>>& keys) const {
  const std::string_view text = source_->text;
  const std::vector<SectionSpan>& spans = source_->sections;
  for (std::uint32_t n = first;; n = spans[n].next) {
    ForEachKey(text, spans[n].body_begin, spans[n].body_end, [&](std::string_view name, std::string_view value) {
      keys.emplace_back(name, value);
      return true;
    });
    if (spans[n].next == 0) break;
  }
}

void ParsedProfile::VisitSection(std::uint32_t id, void (*visit)(void*, const Section&), void* context) const {
  if (lines_) {
    // A profile read line by line numbers its sections in order.
    using Pick = std::tuple<std::uint32_t, void (*)(void*, const Section&), void*>;
    Pick pick{id, visit, context};
    return VisitLineSections(
        [](void* p, const Section& section) {
          const auto& [want, pick_visit, pick_context] = *static_cast<Pick*>(p);
          if (section.id == want) pick_visit(pick_context, section);
        },
        &pick);
  }
  if (!source_ || id >= source_->sections.size()) return;
  std::vector<std::pair<std::string_view, std::string_view>> keys;
  KeysOf(id, keys);
  const SectionSpan& span = source_->sections[id];
  visit(context, Section{std::string_view(source_->text).substr(span.name_begin, span.name_size), keys, id});
}

void ParsedProfile::VisitSectionNames(void (*visit)(void*, std::string_view), void* context) const {
  using Names = std::pair<void (*)(void*, std::string_view), void*>;
  if (lines_) {
    Names names{visit, context};
    return VisitLineSections(
        [](void* names, const Section& section) {
          const auto& [name_visit, name_context] = *static_cast<Names*>(names);
          name_visit(name_context, section.name);
        },
        &names);
  }
  if (!source_) return;
  const std::string_view text = source_->text;
  const std::vector<bool>& merged = source_->merged;
  for (std::size_t n = 0; n < merged.size(); ++n) {
    const SectionSpan& span = source_->sections[n];
    if (!merged[n]) visit(context, text.substr(span.name_begin, span.name_size));
  }
}

void ParsedProfile::VisitLineSections(void (*visit)(void*, const Section&), void* context) const {
  using Keys = std::vector<std::pair<std::string_view, std::string_view>>;
  std::vector<std::pair<std::string_view, Keys>> sections;
  std::unordered_map<std::string, std::size_t> index;
  Keys* current = nullptr;
  for (const Line& line : Lines()) {
    if (line.parsed.kind == ProfileLine::Kind::Section) {
      const auto [at, added] = index.try_emplace(NameKey(line.parsed.name), sections.size());
      if (added) sections.emplace_back(line.parsed.name, Keys());
      current = &sections[at->second].second;
    } else if (current && line.parsed.kind == ProfileLine::Kind::Key) {
      current->emplace_back(line.parsed.name, line.parsed.value);
    }
  }
  for (std::uint32_t n = 0; n < sections.size(); ++n) visit(context, Section{sections[n].first, sections[n].second, n});
}

// A line that gets a new line after it needs an end of its own, so that its
// text and the value it holds stay as they read: a last line without one
// gets the text's. A CR alone already ends its line; unless the text's
// lines end in a CR alone, it is taken for a CR LF cut off from its LF,
// which is put back.
void ParsedProfile::EndBeforeAddedLine(Line& line) const {
  if (line.end.empty()) {
    line.end = eol_;
  } else if (line.end == "\r" && eol_ != "\r") {
    line.end = "\r\n";
  }
}

void ParsedProfile::Set(std::string_view section, std::string_view key, std::string_view value,
                        std::string_view note) {
  // Writing back what was read splits no lines.
  if (!lines_ && Find(section, key) == value) return;
  if (!lines_) OwnLines();
  const Place place = Locate(section, key);
  if (place.key_line && Lines()[*place.key_line].parsed.value == value) return;
  std::vector<Line>& lines = OwnLines();
  if (place.key_line) {
    Line& line = lines[*place.key_line];
    line.text.resize(line.parsed.value_begin);
    line.text += EncodeValue(value);
    line.parsed = ParseProfileLine(line.text);
    return;
  }
  std::vector<Line> added;
  if (!note.empty()) {
    const std::string comment = "; " + std::string(note);
    added.push_back({comment, eol_, ParseProfileLine(comment)});
  }
  const std::string text = std::string(key) + "=" + EncodeValue(value);
  added.push_back({text, eol_, ParseProfileLine(text)});
  if (place.insert_after) {
    EndBeforeAddedLine(lines[*place.insert_after]);
    const std::size_t at = *place.insert_after + added.size();
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*place.insert_after + 1), added.begin(), added.end());
    // A new line ended by a CR alone, before an empty line ended by LF:
    // the two ends are one CR LF now, as the text reads from here on.
    if (at + 1 < lines.size() && lines[at].end == "\r" && lines[at + 1].text.empty() &&
        lines[at + 1].end == "\n") {
      lines[at].end = "\r\n";
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at + 1));
    }
    return;
  }
  if (!lines.empty()) EndBeforeAddedLine(lines.back());
  std::string header = "[" + std::string(section) + "]";
  lines.push_back({header, eol_, ParseProfileLine(header)});
  lines.insert(lines.end(), added.begin(), added.end());
}

bool ParsedProfile::Holds(const std::vector<ProfileWrite>& writes) const {
  for (const ProfileWrite& w : writes) {
    if (Find(w.section, w.key) != w.value) return false;
  }
  return true;
}

std::string ParsedProfile::Text() const {
  if (!lines_) return source_ ? source_->text : std::string(mark_);
  std::size_t size = mark_.size();
  for (const Line& line : Lines()) size += line.text.size() + line.end.size();
  std::string text;
  text.reserve(size);
  text += mark_;
  for (const Line& line : Lines()) {
    text += line.text;
    text += line.end;
  }
  return text;
}

std::optional<std::string> FindProfileValue(std::string_view text, std::string_view section,
                                            std::string_view key) {
  const ParsedProfile parsed(text);
  const std::optional<std::string_view> value = parsed.Find(section, key);
  if (!value) return std::nullopt;
  return std::string(*value);
}

std::string SetProfileValue(std::string_view text, std::string_view section, std::string_view key,
                            std::string_view value) {
  ParsedProfile parsed(text);
  parsed.Set(section, key, value);
  return parsed.Text();
}

bool ProfileHolds(std::string_view text, const std::vector<ProfileWrite>& writes) {
  return ParsedProfile(text).Holds(writes);
}

std::string MergeProfileWrites(const ParsedProfile& found, const ParsedProfile& now,
                               const std::vector<ProfileWrite>& writes) {
  ParsedProfile merged = now;
  for (const ProfileWrite& w : writes) {
    if (now.Find(w.section, w.key) != found.Find(w.section, w.key)) continue;
    merged.Set(w.section, w.key, w.value, w.note);
  }
  return merged.Text();
}

std::string MergeProfileWrites(std::string_view found, std::string_view now,
                               const std::vector<ProfileWrite>& writes) {
  return MergeProfileWrites(ParsedProfile(found), ParsedProfile(now), writes);
}

bool IsUtf16Text(std::string_view text) {
  if (text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF") return true;
  // Without a mark: the zero bytes that every ASCII character brings along.
  // A settings file in a byte code page has none, or a stray one in a value.
  // A text without any is found by memchr, many bytes at a time.
  if (text.empty() || std::memchr(text.data(), '\0', text.size()) == nullptr) return false;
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
