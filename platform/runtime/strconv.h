// Integer text conversion shared by the CGI content length and the settings
// file: the home system's rules for a signed 32-bit integer.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// Leading spaces are skipped, then an optional '+' or '-', then decimal
// digits (leading zeros are still decimal) or hexadecimal digits introduced
// by '$', 'x', 'X', "0x" or "0X". Nothing may follow the digits. Decimal
// values must fit in 32 signed bits; hexadecimal ones may use all 32 bits
// (80000000 and up are negative) and a '-' negates them too. Anything else
// gives no value.
std::optional<std::int32_t> ParseInt32(std::string_view text);

}  // namespace platform
