// The settings file's text rules: a sectioned text file of "key=value"
// lines, read and edited the way the home system's private-profile functions
// do it, as pure functions over the whole text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform {

// The file's text rules, as pure functions over the whole text so that
// tests and fuzzers need no files.
//
// A line "[name]" opens a section; "key=value" holds a value; lines starting
// with ';' or '#', blank lines and anything else are kept but mean nothing.
// That includes a "[name" without its ']': it opens no section, and the
// lines after it stay in the section before it. Key lines before the first
// section belong to no section and are never found. A line ends at LF, CR LF
// or a CR alone. A UTF-8 byte-order mark at the start of the text is no part
// of the first line, and every edit keeps it.
// Names match without regard to ASCII letter case (never folding the second
// byte of a Shift-JIS character). Spaces and tabs around names, around '='
// and around the value are not part of them; a value wrapped in double
// quotes loses that one pair. When a section or a key occurs twice, the
// first key line found counts, for reading and for writing alike.
struct ProfileLine {
  enum class Kind { Other, Section, Key };
  Kind kind = Kind::Other;
  std::string name;   // section or key name
  std::string value;  // key lines only
  std::size_t value_begin = 0;  // where the value's text starts in the line
};

// One line, without its line end.
ProfileLine ParseProfileLine(std::string_view line);

// One key to be set, as ParsedProfile::Set sets it; `note`, when not empty,
// goes above the key's line as a comment if the write adds that line.
struct ProfileWrite {
  std::string section, key, value;
  std::string note = {};
};

// A text, kept whole, for any number of look-ups and edits: a pass looks up
// every key it knows and writes some back, and none of them copies the text
// again. Reading needs no more than where each section stands: the lines of
// a section are read as they are looked up, and the text is split into
// lines of its own only for the first edit. A settings file of thousands of
// lines, kept line by line, cost a request more in fresh memory than all
// else it did.
class ParsedProfile {
 public:
  // The empty text: no file.
  ParsedProfile() = default;
  explicit ParsedProfile(std::string_view text);
  // The same, keeping `text` itself rather than a copy of it.
  explicit ParsedProfile(std::string&& text);
  explicit ParsedProfile(const char* text) : ParsedProfile(std::string_view(text)) {}

  // The value of `key` in `section`, or nothing when either is absent. Valid
  // until the next Set.
  std::optional<std::string_view> Find(std::string_view section, std::string_view key) const;

  // One section, as ForEachSection gives it: its name, and its keys in
  // file order, so that the first of a key is the one Find gives.
  struct Section {
    std::string_view name;
    const std::vector<std::pair<std::string_view, std::string_view>>& keys;  // name, value
    // What ReadSection takes to visit this section again.
    std::uint32_t id = 0;
    // The value of the first `key`, letter case aside, as Find gives it.
    std::optional<std::string_view> Find(std::string_view key) const;
  };
  // Calls `visit` with every section, each once, in the order its name
  // first occurs, a second section of the same name merged into the first.
  // For a reader that takes sections by a pattern rather than by name. The
  // names and values are valid until the next Set; the list of keys only
  // during the call, since the next section's keys reuse it.
  template <class Visit>
  void ForEachSection(Visit&& visit) const {
    VisitSections([](void* f, const Section& s) { (*static_cast<std::remove_reference_t<Visit>*>(f))(s); },
                  const_cast<void*>(static_cast<const void*>(&visit)), nullptr, nullptr);
  }
  // The same, with the keys read only of the sections whose name `want`
  // takes; the others may come without their keys. A reader of some kinds
  // of section reads no lines of the others.
  template <class Visit, class Want>
  void ForEachSection(Visit&& visit, Want&& want) const {
    VisitSections([](void* f, const Section& s) { (*static_cast<std::remove_reference_t<Visit>*>(f))(s); },
                  const_cast<void*>(static_cast<const void*>(&visit)),
                  [](void* f, std::string_view name) { return (*static_cast<std::remove_reference_t<Want>*>(f))(name); },
                  const_cast<void*>(static_cast<const void*>(&want)));
  }

  // Calls `visit` with the one section whose Section::id is `id`, as
  // ForEachSection gave it: a reader that keeps only where a section
  // stands reads its keys again when it needs them.
  template <class Visit>
  void ReadSection(std::uint32_t id, Visit&& visit) const {
    VisitSection(id, [](void* f, const Section& s) { (*static_cast<std::remove_reference_t<Visit>*>(f))(s); },
                 const_cast<void*>(static_cast<const void*>(&visit)));
  }

  // The same sections' names alone, in the same order, without reading
  // their keys: for a reader that counts sections before it reads them.
  template <class Visit>
  void ForEachSectionName(Visit&& visit) const {
    VisitSectionNames([](void* f, std::string_view name) { (*static_cast<std::remove_reference_t<Visit>*>(f))(name); },
                      const_cast<void*>(static_cast<const void*>(&visit)));
  }

  // Sets `key` in `section` to `value`. An existing key line keeps
  // everything up to its value; a line that already holds the value is not
  // touched, so writing back what was read leaves the text unchanged. A
  // missing key goes after the last key line of its section (or right after
  // the section line), a missing section goes at the end. New lines end like
  // the text's first line (LF for a text without one). A missing key added
  // with a `note` gets the comment line "; note" right above it; an existing
  // key's line is changed alone. Requires CanStoreProfileValue(section, key,
  // value), and a note without line breaks.
  void Set(std::string_view section, std::string_view key, std::string_view value, std::string_view note = {});

  // True when the text already holds every write's value: setting them all
  // would leave it unchanged.
  bool Holds(const std::vector<ProfileWrite>& writes) const;

  // The text, with every Set so far: the text it was made from when none
  // changed anything.
  std::string Text() const;
  // The text it was made from, whatever Set did since.
  const std::string& Source() const;

 private:
  struct Line {
    std::string text;       // without its line end
    std::string_view end;   // "\n", "\r\n", "\r", or "" for a last line without one
    ProfileLine parsed;
  };
  // Where a key stands, or where it would go.
  struct Place {
    std::optional<std::size_t> key_line;      // the key's own line
    std::optional<std::size_t> insert_after;  // the first section's last key line, else its section line
  };
  // Where one section line stands in the text, and the lines after it up
  // to the next one: offsets into the text, four bytes each, so that the
  // index of a file of hundreds of sections takes a few pages.
  struct SectionSpan {
    std::uint32_t name_begin, name_size;
    std::uint32_t body_begin, body_end;
    std::uint32_t next;  // the next section of the same name; 0 for none, since none comes before the first
  };
  struct Source_ {
    std::string text;  // with the byte-order mark, if any
    std::vector<SectionSpan> sections;
    std::vector<bool> merged;  // which sections merge into an earlier one of the same name
    // The sections' indices by a hash of their names (hash, index), sorted:
    // a look-up by name compares a few names, not all of them.
    std::vector<std::uint64_t> by_name;
  };

  // Where the sections of `source` stand; false for a text too long for it.
  bool Index(Source_& source) const;
  std::vector<Line> SplitLines() const;
  void VisitSections(void (*visit)(void*, const Section&), void* context, bool (*want)(void*, std::string_view),
                     void* want_context) const;
  void VisitLineSections(void (*visit)(void*, const Section&), void* context) const;
  void VisitSection(std::uint32_t id, void (*visit)(void*, const Section&), void* context) const;
  // The keys of the section whose first part is spans[first], all its parts.
  void KeysOf(std::uint32_t first, std::vector<std::pair<std::string_view, std::string_view>>& keys) const;
  void VisitSectionNames(void (*visit)(void*, std::string_view), void* context) const;
  Place Locate(std::string_view section, std::string_view key) const;
  void EndBeforeAddedLine(Line& line) const;
  const std::vector<Line>& Lines() const;
  // The lines, for an edit: split from the text at the first one, and this
  // profile's own, no longer shared with copies of it.
  std::vector<Line>& OwnLines();

  std::string_view mark_;        // a UTF-8 byte-order mark before the first line, or nothing
  std::string_view eol_ = "\n";  // how new lines end
  // The text and its index, shared by copies: a pass keeps the file as it
  // found it beside the one it reads. None for the empty text, which
  // allocates nothing.
  std::shared_ptr<const Source_> source_;
  // The lines, once an edit needed them (or for a text too long for the
  // index's offsets), shared by copies until one of them is edited; from
  // then on they, not the index, are what every look-up reads.
  std::shared_ptr<std::vector<Line>> lines_;
};

// The same for one look-up or one edit of a text: the value of `key` in
// `section`, or nothing when either is absent.
std::optional<std::string> FindProfileValue(std::string_view text, std::string_view section,
                                            std::string_view key);

// `text` with `key` in `section` set to `value`, as ParsedProfile::Set sets
// it. Requires CanStoreProfileValue(section, key, value).
std::string SetProfileValue(std::string_view text, std::string_view section, std::string_view key,
                            std::string_view value);

// True when `text` already holds every write's value: setting them all would
// return `text` unchanged.
bool ProfileHolds(std::string_view text, const std::vector<ProfileWrite>& writes);

// The writes of a pass that read `found` and commits onto `now`: each one is
// set in `now`, except where its key's value in `now` is not the value it
// had in `found` (changed, added or removed since): that key stays as `now`
// has it, so an edit made in between is never undone. With `now` equal to
// `found` every write is set. Texts already parsed are not split again.
std::string MergeProfileWrites(const ParsedProfile& found, const ParsedProfile& now,
                               const std::vector<ProfileWrite>& writes);
std::string MergeProfileWrites(std::string_view found, std::string_view now,
                               const std::vector<ProfileWrite>& writes);

// True for text in UTF-16, as some editors save it: a UTF-16 byte-order mark
// (FF FE or FE FF) at the start, or zero bytes making up a quarter of the
// text or more. Such a file reads as no key at all, and any line added to it
// would be garbage in its encoding.
bool IsUtf16Text(std::string_view text);

// True when the lines SetProfileValue would write read back as exactly these
// names and value (no line breaks, no ']' in a section name, no '=' in a
// key, no spaces around names, ...).
bool CanStoreProfileValue(std::string_view section, std::string_view key, std::string_view value);

}  // namespace platform
