// The mapping between the device state record and termios, as pure
// functions: everything a line setting means on Linux is decided here, so it
// can be checked without a device. docs/serial-line.md ("Line settings")
// shows the same table in prose.
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/serial/comm.h"

namespace platform::termios_map {

// What to do with a modem line when the state record is applied.
enum class LineLevel { kLower, kRaise };

// The termios side of one state record.
struct TermiosPlan {
  termios tio{};  // raw mode, format, flow control, start/stop characters
  std::uint32_t rate = 0;
  // True when `rate` has a B-constant, already put into `tio`'s speeds;
  // false when the rate must be set through termios2 (BOTHER).
  bool standard_rate = false;
  LineLevel dtr = LineLevel::kRaise;
  LineLevel rts = LineLevel::kRaise;
  // Why the record asks for something the line cannot do, e.g. "9 data
  // bits are not possible"; nothing may then be applied. Nothing when it can.
  std::optional<std::string> refusal;
};

// Plans `state` on top of the line's current settings `current`.
TermiosPlan PlanTermios(const DCB& state, const termios& current);

// The state record that termios settings `tio` at bit rate `rate` stand for,
// for a port on which no record has been applied yet. Fields termios has no
// place for come from `base`.
DCB DcbFromTermios(const termios& tio, std::uint32_t rate, DCB base);

// Compares what the driver kept (`got`, `got_rate`) with what was asked
// (`wanted`, `wanted_rate`). Nothing when every setting took effect, else
// the first one that did not, e.g. "bit rate 250000 was not applied". Rates
// within 2 % count as applied: drivers report the rate their divisor gives.
std::optional<std::string> AppliedMismatch(const termios& wanted, std::uint32_t wanted_rate, const termios& got,
                            std::uint32_t got_rate);

// A short description of the line format, e.g. "9600 bit/s, 8 data bits,
// no parity, 1 stop bit", for error texts.
std::string DescribeLine(const termios& tio, std::uint32_t rate);

// The B-constant of a standard rate, and the rate of a B-constant.
std::optional<speed_t> StandardSpeed(std::uint32_t rate);
std::optional<std::uint32_t> RateOfSpeed(speed_t speed);

}  // namespace platform::termios_map
