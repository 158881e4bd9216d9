// The page: the template's text with CR LF line ends, its markers replaced,
// and the two renderings of the device's answer.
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
  return ReplaceMarkers(page, {{marker, with}});
}

std::string ReplaceMarkers(std::string_view page, std::initializer_list<Replacement> replacements) {
  std::string out;
  out.reserve(page.size());
  std::size_t done = 0;  // page[done, i) is still to be copied
  std::size_t i = 0;
  while (i < page.size()) {
    const Replacement* found = nullptr;
    for (const Replacement& r : replacements) {
      if (!r.marker.empty() && page[i] == r.marker[0] && page.compare(i, r.marker.size(), r.marker) == 0) {
        found = &r;
        break;
      }
    }
    if (found) {
      out.append(page.substr(done, i - done));
      out.append(found->with);
      i += found->marker.size();
      done = i;
    } else {
      // A lead byte swallows the next byte only when the two make a
      // character: "<" never closes one, so no marker is hidden in any page.
      i += platform::PairedCharLength(page, i);
    }
  }
  out.append(page.substr(done));
  return out;
}

namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";
}  // namespace

std::string AnswerText(std::string_view answer) {
  std::string text;
  text.reserve(answer.size());
  for (const char c : answer) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '&': text += "&amp;"; break;
      case '<': text += "&lt;"; break;
      case '>': text += "&gt;"; break;
      case '"': text += "&quot;"; break;
      case '\'': text += "&#39;"; break;
      case '\t': case '\n': case '\r': text += c; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          text += "\\x";
          text += kHexDigits[byte >> 4];
          text += kHexDigits[byte & 0xF];
        } else {
          text += c;
        }
    }
  }
  return text;
}

std::string AnswerHex(std::string_view answer) {
  std::string hex;
  hex.reserve(answer.size() * 3);
  for (const char c : answer) {
    const auto byte = static_cast<unsigned char>(c);
    if (!hex.empty()) hex += ' ';
    hex += kHexDigits[byte >> 4];
    hex += kHexDigits[byte & 0xF];
  }
  return hex;
}

}  // namespace page
