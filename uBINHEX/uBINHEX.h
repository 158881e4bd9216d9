// Hex byte lists: the head and foot bytes of a framed command, written by a
// user as hexadecimal values separated by commas or spaces ("02, 1b 41").
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Stateless; the send action makes one for a framed payload and drops it.
// Neither operation fails: text that is not a hexadecimal digit counts as 0.
class TStrHexCtrls {
 public:
  // One byte per non-empty item of the list, in order. Items are separated
  // by commas and by characters of codes 1 to 32; a double-quoted item may
  // hold separators, and "" inside it stands for one quote.
  std::string HexListToText(std::string_view list) const;

  // The value 0 to 255 of one item, from its first two characters only
  // (a Shift-JIS double-byte character counts as one).
  int HexItemToByte(const std::string& item) const;
};

// A list that must be hex throughout, as a settings file gives one: the
// same separators, but every item one or two hex digits ("02 49 0d"); no
// quotes. The bytes, or the first item that is not hex.
struct StrictHexList {
  std::string bytes;
  std::optional<std::string> stray;
};
StrictHexList ReadStrictHexList(std::string_view list);
