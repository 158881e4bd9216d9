// The page: the template's text with CR LF line ends, its markers replaced,
// and the two renderings of the device's answer.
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
  return ReplaceMarkers(page, {{marker, with}});
}

std::string ReplaceMarkers(std::string_view page, std::initializer_list<Replacement> replacements) {
  std::string out;
  out.reserve(page.size());
  std::size_t i = 0;
  while (i < page.size()) {
    const Replacement* found = nullptr;
    for (const Replacement& r : replacements) {
      if (page.compare(i, r.marker.size(), r.marker) == 0) {
        found = &r;
        break;
      }
    }
    if (found) {
      out += found->with;
      i += found->marker.size();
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
