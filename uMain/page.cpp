// The page: the template's text with CR LF line ends, and the status
// marker replaced.
#include "uMain/page.h"

#include "platform/runtime/codepage.h"

namespace page {

// Both work in runs: whole stretches between line breaks, or between
// markers, are appended at once. Byte by byte, these two were most of the
// program's own instructions in a request.

std::string TemplateText(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\0'));
  std::string text;
  text.reserve(bytes.size() + bytes.size() / 16 + 2);
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t end = i;
    while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n') ++end;
    text.append(bytes.substr(i, end - i));
    text += "\r\n";
    if (end == bytes.size()) break;  // a last line without a break
    i = end + 1;
    if (bytes[end] == '\r' && i < bytes.size() && bytes[i] == '\n') ++i;
  }
  return text;
}

std::string ReplaceMarker(std::string_view page, std::string_view marker, std::string_view with) {
  if (marker.empty()) return std::string(page);
  std::string out;
  out.reserve(page.size());
  std::size_t done = 0;  // page[done, i) is still to be copied
  std::size_t i = 0;
  while (i < page.size()) {
    if (page[i] == marker[0] && page.substr(i, marker.size()) == marker) {
      out.append(page.substr(done, i - done));
      out.append(with);
      i += marker.size();
      done = i;
    } else {
      i += platform::CharLength(page, i);
    }
  }
  out.append(page.substr(done));
  return out;
}

}  // namespace page
