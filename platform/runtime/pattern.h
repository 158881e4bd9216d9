// Regular expressions over a device's answer: matched as bytes, in time
// linear in the answer whatever the pattern (no backtracking), so that no
// pattern a site writes and no answer a device sends can hold a request.
// The syntax is RE2's: Perl's without back-references and look-around.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace re2 {
class RE2;
}

namespace platform {

class Pattern {
 public:
  // The pattern, or why the matcher cannot take it (the matcher's words).
  // Every byte of the pattern stands for itself: "\xE9" and "é" written in
  // UTF-8 both match those bytes; (?i) folds the letters of ASCII and of
  // Latin-1 (\xE9 and \xC9), byte for byte.
  static std::variant<Pattern, std::string> Compile(std::string_view text);

  // The first match in `bytes` (leftmost, then as Perl would choose), as
  // the bytes of its groups 1 to n; a group that took part in nothing is
  // empty. Nothing when it matches nowhere.
  std::optional<std::vector<std::string>> Search(std::string_view bytes) const;

 private:
  explicit Pattern(std::shared_ptr<const re2::RE2> re) : re_(std::move(re)) {}
  std::shared_ptr<const re2::RE2> re_;
};

}  // namespace platform
