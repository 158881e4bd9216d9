// Form fields of a CGI request: splitting a query string or body into
// fields, decoding each, and looking a name up. Pure functions on bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cgi {

// Splits `text` at "&", CR and LF (double-quoted runs keep them) and decodes
// every field. A zero byte ends the text. Raises EConvertError for a
// malformed percent escape. Every entry, empty ones included: the rule
// spelled out, for tests and tools; requests hold a FieldList.
std::vector<std::string> SplitFields(std::string_view text);

// The fields of a query string or body as a request holds them: split and
// decoded once, by SplitFields' rules, and kept compactly, so that memory
// grows with the text and never with the number of fields. Only entries that
// a lookup can find (a "=" before any zero byte) are kept, each as its
// length and bytes; a long entry that decoding leaves unchanged is kept as
// its place in the text instead. The whole list takes at most the text's
// size plus 1/64.
class FieldList {
 public:
  FieldList() = default;
  // Raises EConvertError like SplitFields. `text` must stay, unchanged, as
  // long as the list is used: long entries are read from it.
  explicit FieldList(std::string_view text);

  // FieldValue's rule: the value of the first entry whose name equals `name`
  // without regard to ASCII letter case; empty when none does. A view into
  // the list or the text.
  std::string_view Value(std::string_view name) const;
  // The same, but nothing when no entry has that name: "device=" names
  // the empty name, a form without the field names none.
  std::optional<std::string_view> Find(std::string_view name) const;

  // The entries kept, in order.
  std::vector<std::string_view> Entries() const;
  bool empty() const { return records_.empty(); }
  // Bytes the list holds (its records; the text is the caller's).
  std::size_t HeldBytes() const { return records_.size(); }

 private:
  // Calls visit(entry) for the kept entries in order until it returns true.
  template <class Visit>
  void ForEachEntry(Visit visit) const;

  std::string_view text_;
  std::string records_;
};

// "+" to space, "%%" to "%", "%XX" to the byte XX. Raises EConvertError
// with the position (from 1) of the offending "%".
std::string DecodeField(std::string_view field);
// The same, appended to `out`.
void DecodeFieldInto(std::string& out, std::string_view field);

// The value of the first entry whose name (text before its first "=")
// equals `name` without regard to ASCII letter case; empty when none does.
std::string FieldValue(const std::vector<std::string>& fields, std::string_view name);

// The text of the first entry whose name, as it stands in `text` (split as
// SplitFields splits, nothing decoded), is `name` without regard to ASCII
// letter case: the raw text after its "=". Nothing when none is. Never
// fails, so that a form with a malformed escape elsewhere can still be
// asked what it says.
std::optional<std::string_view> RawFieldValue(std::string_view text, std::string_view name);

// The CGI content length: -1 when the text is empty or malformed.
std::int32_t ContentLengthFromText(std::string_view text);

}  // namespace cgi
