// Small text rules the header checks share: header words match without
// regard to ASCII letter case, and spaces and tabs around them do not count.
#pragma once

#include <string>
#include <string_view>

namespace cgi {

// `text` with ASCII capitals made small; every other byte as it is.
inline std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// `text` without the spaces and tabs at either end.
inline std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace cgi
