// Shift-JIS to UTF-8, for the one answer that must be UTF-8: the JSON one.
#include "platform/runtime/codepage.h"

#include <cstdint>

#include "platform/runtime/text.h"

namespace platform {

namespace {

// The double-byte characters, one row of 188 trail bytes per lead byte.
constexpr std::uint16_t kDoubleByte[] = {
#include "platform/runtime/cp932_table.inc"
};
constexpr int kTrails = 188;
static_assert(sizeof kDoubleByte / sizeof kDoubleByte[0] == 60 * kTrails);

// The character of a lead and a trail byte; 0 when the page defines none.
// The user-defined area: leads 0xF0-0xF9, each the next 188 code points
// from U+E000.
constexpr unsigned char kFirstUserLead = 0xF0, kLastUserLead = 0xF9;

constexpr char32_t kReplacement = 0xFFFD;

char32_t DoubleByte(unsigned char lead, unsigned char trail) {
  const int row = lead <= 0x9F ? lead - 0x81 : lead - 0xE0 + (0x9F - 0x81 + 1);
  const int column = trail < 0x7F ? trail - 0x40 : trail - 0x41;
  if (lead >= kFirstUserLead && lead <= kLastUserLead) {
    return 0xE000 + static_cast<char32_t>((lead - kFirstUserLead) * kTrails + column);
  }
  return kDoubleByte[row * kTrails + column];  // 0: no character
}

}  // namespace

std::string CodePageToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b <= 0x80) {
      AppendUtf8(out, b);
    } else if (b >= 0xA1 && b <= 0xDF) {
      AppendUtf8(out, 0xFF61 + (b - 0xA1));
    } else if (!IsLeadByte(b) || i + 1 == bytes.size()) {
      AppendUtf8(out, kReplacement);
    } else {
      const auto trail = static_cast<unsigned char>(bytes[i + 1]);
      const char32_t c = IsTrailByte(trail) ? DoubleByte(b, trail) : 0;
      // No character: an ASCII byte behind the lead byte is read next as
      // itself; any other goes with the lead into the one U+FFFD.
      AppendUtf8(out, c ? c : kReplacement);
      if (c || trail >= 0x80) ++i;
    }
  }
  return out;
}

}  // namespace platform
