// The end rules of a read.
#include "platform/serial/read_end.h"

#include <algorithm>
#include <string>

namespace platform::read_end {

Taken Take(std::string_view so_far, std::string_view arrived, std::string_view end_bytes, std::size_t count) {
  const std::size_t room = count > so_far.size() ? count - so_far.size() : 0;
  Taken taken{std::min(arrived.size(), room), false};
  taken.complete = so_far.size() + taken.bytes >= count;
  if (end_bytes.empty()) return taken;
  // The end bytes may have begun among the bytes held; they cannot stand
  // whole there, or the read would have ended.
  const std::size_t held = std::min(so_far.size(), end_bytes.size() - 1);
  std::string window(so_far.substr(so_far.size() - held));
  window.append(arrived.substr(0, taken.bytes));
  const std::size_t at = window.find(end_bytes);
  if (at != std::string::npos) taken = {at + end_bytes.size() - held, true};
  return taken;
}

timing::Deadline Deadline(const ReadEnd& end, timing::TimePoint start, std::optional<timing::TimePoint> last_byte) {
  const timing::Deadline total(start, timing::Milliseconds(end.TotalTimeout));
  if (end.IntervalTimeout == 0 || !last_byte) return total;
  return timing::Deadline::Earlier(total, timing::Deadline(*last_byte, timing::Milliseconds(end.IntervalTimeout)));
}

}  // namespace platform::read_end
