// The page: the template's text with CR LF line ends, its markers replaced,
// and the two renderings of the device's answer.
#include "uMain/page.h"

#include <algorithm>
#include <cstring>

#include "platform/runtime/codepage.h"
#include "platform/runtime/text.h"

namespace page {

namespace {

// The one scan behind the page: whole stretches between the bytes that
// matter (a line end, when asked for, or a marker's first byte) are
// appended at once. Byte by byte, with a look at every marker at every
// byte, this was most of the program's own instructions in a request.
//
// A match never starts on the second byte of a double-byte character. A
// byte that can close one is looked at only behind whole characters; the
// others (CR, LF and "<", which begins every marker of the page) never
// close one, so for them a plain search for the byte finds each one that
// stands at a character's start.
// Where the next of a few bytes stands, each found with memchr and
// remembered until the scan has passed it: a page has a line end every few
// dozen bytes and a "<" more often, so most bytes are never looked at one
// by one.
class NextStop {
 public:
  bool Add(unsigned char byte) {
    for (std::size_t k = 0; k < count_; ++k) {
      if (bytes_[k] == byte) return true;
    }
    if (count_ == kMost) return false;
    bytes_[count_++] = byte;
    return true;
  }
  std::size_t From(std::string_view text, std::size_t from) {
    std::size_t nearest = text.size();
    for (std::size_t k = 0; k < count_; ++k) {
      if (!known_[k] || at_[k] < from) {
        const void* found = std::memchr(text.data() + from, bytes_[k], text.size() - from);
        at_[k] = found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : text.size();
        known_[k] = true;
      }
      nearest = std::min(nearest, at_[k]);
    }
    return nearest;
  }

 private:
  static constexpr std::size_t kMost = 6;
  unsigned char bytes_[kMost] = {};
  std::size_t at_[kMost] = {};
  bool known_[kMost] = {};
  std::size_t count_ = 0;
};

std::string Scan(std::string_view bytes, std::initializer_list<Replacement> replacements, bool line_ends,
                 std::size_t room) {
  bool stops[256] = {};
  bool by_character = false;
  NextStop next;
  const auto stop_at = [&](unsigned char byte) {
    stops[byte] = true;
    by_character = by_character || platform::IsTrailByte(byte) || !next.Add(byte);
  };
  if (line_ends) {
    stop_at('\r');
    stop_at('\n');
  }
  for (const Replacement& r : replacements) {
    if (!r.marker.empty()) stop_at(static_cast<unsigned char>(r.marker[0]));
  }
  std::string out;
  out.reserve(room);
  std::size_t done = 0;  // bytes[done, i) is still to be copied
  std::size_t i = 0;
  const std::size_t size = bytes.size();
  const auto* const at = reinterpret_cast<const unsigned char*>(bytes.data());
  while (i < size) {
    if (by_character) {
      while (i < size && !stops[at[i]]) i += platform::PairedCharLength(bytes, i);
    } else {
      i = next.From(bytes, i);
    }
    if (i == size) break;
    const unsigned char c = at[i];
    if (line_ends && (c == '\r' || c == '\n')) {
      out.append(bytes.substr(done, i - done)).append("\r\n");
      i += c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n' ? 2 : 1;
      done = i;
      continue;
    }
    const Replacement* found = nullptr;
    for (const Replacement& r : replacements) {
      if (!r.marker.empty() && bytes.compare(i, r.marker.size(), r.marker) == 0) {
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
  return out;
}

// Room for the page: a CR before some LFs, and each text put in once.
std::size_t Room(std::string_view bytes, std::initializer_list<Replacement> replacements) {
  std::size_t room = bytes.size() + bytes.size() / 16 + 2;
  for (const Replacement& r : replacements) room += r.with.size();
  return room;
}

}  // namespace

std::string TemplateText(std::string_view bytes) { return ComposePage(bytes, {}); }

// One pass from the file's bytes to the page: the template's text is never
// a string of its own, which spares a copy of the page in every request.
// No marker holds CR or LF, and neither can close a double-byte character,
// so markers and line ends are found here exactly where the two steps one
// after the other would find them.
std::string ComposePage(std::string_view bytes, std::initializer_list<Replacement> replacements) {
  bytes = bytes.substr(0, bytes.find('\0'));
  std::string page = Scan(bytes, replacements, true, Room(bytes, replacements));
  if (!bytes.empty() && bytes.back() != '\r' && bytes.back() != '\n') page.append("\r\n");
  return page;
}

std::string ReplaceMarker(std::string_view page, std::string_view marker, std::string_view with) {
  return ReplaceMarkers(page, {{marker, with}});
}

std::string ReplaceMarkers(std::string_view page, std::initializer_list<Replacement> replacements) {
  return Scan(page, replacements, false, Room(page, replacements));
}

std::string ShowText(std::string_view text) { return platform::HtmlEncodeShowingControls(text); }

std::string ShowHex(std::string_view bytes) { return platform::HexPairs(bytes); }

std::string FieldText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string DeviceOption(std::string_view name, std::string_view label, bool selected) {
  return "<option value=\"" + FieldText(name) + (selected ? "\" selected>" : "\">") + ShowText(label) + "</option>";
}

std::size_t CommandButtonRoom(std::size_t name, std::size_t label) {
  // Six bytes at most for a byte of either: "&quot;" in the name, "&quot;"
  // or "\xHH" in the label.
  constexpr std::size_t kMostPerByte = 6;
  return CommandButton("", "").size() + 2 + kMostPerByte * (name + label);
}

std::string CommandButton(std::string_view name, std::string_view label) {
  return "<button type=\"submit\" name=\"command\" value=\"" + FieldText(name) + "\">" + ShowText(label) +
         "</button>";
}

std::string ShowMatch(const std::optional<std::vector<std::string>>& match) {
  std::string shown;
  if (!match) return shown;
  for (const std::string& group : *match) {
    if (&group != &match->front()) shown += ", ";
    shown += ShowText(group);
  }
  return shown;
}

}  // namespace page
