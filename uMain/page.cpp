// The page: the template's text with CR LF line ends, and the status
// marker replaced.
#include "uMain/page.h"

#include "platform/runtime/codepage.h"

namespace page {

std::string TemplateText(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\0'));
  std::string text;
  text.reserve(bytes.size() + bytes.size() / 16 + 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r' || c == '\n') {
      text += "\r\n";
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      text += c;
    }
  }
  if (!bytes.empty() && bytes.back() != '\r' && bytes.back() != '\n') text += "\r\n";
  return text;
}

std::string ReplaceMarker(std::string_view page, std::string_view marker, std::string_view with) {
  std::string out;
  out.reserve(page.size());
  std::size_t i = 0;
  while (i < page.size()) {
    if (page.compare(i, marker.size(), marker) == 0) {
      out += with;
      i += marker.size();
    } else {
      // A lead byte swallows the next byte only when the two make a
      // character: "<" never closes one, so no marker is hidden in any page.
      const std::size_t n = platform::PairedCharLength(page, i);
      out.append(page, i, n);
      i += n;
    }
  }
  return out;
}

}  // namespace page
