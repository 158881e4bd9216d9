// Bit rates through termios2, the only way to set a rate that has no
// B-constant (BOTHER). Kept apart because <asm/termbits.h> cannot share a
// file with <termios.h>.
#pragma once

#include <cstdint>

namespace platform::termios2_rate {

// Sets input and output rate of the line on `fd` to `rate` bit/s.
// False with errno set when the driver refuses the request.
bool SetCustomRate(int fd, std::uint32_t rate);

// The output rate of the line on `fd` in bit/s, whatever way it was set.
// False with errno set when the driver cannot report it.
bool ReadRate(int fd, std::uint32_t& rate);

}  // namespace platform::termios2_rate
