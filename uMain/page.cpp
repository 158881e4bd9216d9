// The page: the template's text with CR LF line ends, its markers replaced,
// and the two renderings of the device's answer.
#include "uMain/page.h"

#include "platform/runtime/codepage.h"

namespace page {

// Both work in runs: whole stretches between line breaks, or between
// markers, are appended at once. Byte by byte, these were most of the
// program's own instructions in a request.

std::string TemplateText(std::string_view bytes) { return ComposePage(bytes, {}); }

// One pass from the file's bytes to the page: the template's text is never
// a string of its own, which spares a copy of the page in every request.
// No marker holds CR or LF, and neither can close a double-byte character,
// so markers and line ends are found here exactly where the two steps one
// after the other would find them.
std::string ComposePage(std::string_view bytes, std::initializer_list<Replacement> replacements) {
  bytes = bytes.substr(0, bytes.find('\0'));
  std::size_t room = bytes.size() + bytes.size() / 16 + 2;
  for (const Replacement& r : replacements) room += r.with.size();
  std::string out;
  out.reserve(room);
  std::size_t done = 0;  // bytes[done, i) is still to be copied
  std::size_t i = 0;
  while (i < bytes.size()) {
    const char c = bytes[i];
    if (c == '\r' || c == '\n') {
      out.append(bytes.substr(done, i - done)).append("\r\n");
      i += c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n' ? 2 : 1;
      done = i;
      continue;
    }
    const Replacement* found = nullptr;
    for (const Replacement& r : replacements) {
      if (!r.marker.empty() && c == r.marker[0] && bytes.compare(i, r.marker.size(), r.marker) == 0) {
        found = &r;
        break;
      }
    }
    if (found) {
      out.append(bytes.substr(done, i - done)).append(found->with);
      i += found->marker.size();
      done = i;
    } else {
      i += platform::PairedCharLength(bytes, i);
    }
  }
  out.append(bytes.substr(done));
  if (!bytes.empty() && bytes.back() != '\r' && bytes.back() != '\n') out.append("\r\n");
  return out;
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
