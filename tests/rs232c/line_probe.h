// Reads a line's output bit rate the way a program that never heard of this
// project would: through termios2, which reports rates without a B-constant.
#pragma once

#include <cstdint>

namespace testsupport {

// The output rate of the line on `fd` (a pseudo-terminal master reports its
// slave's), or 0 when it cannot be read.
std::uint32_t ProbeOutputRate(int fd);

}  // namespace testsupport
