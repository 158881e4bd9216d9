// The names of the line settings as the settings file and a form give them,
// and the state-record values they stand for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace rs232c {

// The DCB Parity of a parity name: a whole-string, byte-for-byte match
// against the accepted spellings (Shift-JIS for the Japanese and full-width
// ones). No value for any other text: the device's parity then stays.
std::optional<std::uint8_t> ParityFromName(const std::string& name);

// The DCB StopBits of "1", "1.5" or "2", whole-string; no value otherwise.
std::optional<std::uint8_t> StopBitsFromName(const std::string& name);

// The line settings as people write them: "9600 8N1", the rate and the data
// bits as numbers, the parity as N, O, E, M or S and the stop bits as 1, 1.5
// or 2. A parity or stop-bit name that is none of the accepted ones shows
// as "?": the port leaves the device's own setting as it is.
std::string LineSummary(std::int32_t bps, std::int32_t charbit, const std::string& paritymode,
                        const std::string& stopbit);

}  // namespace rs232c
