// Bit rates through termios2 (BOTHER), apart from <termios.h>.
#include "platform/serial/posix/comm_termios2.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace platform::termios2_rate {

// Both functions start from the line's current termios2 settings, and setting a rate writes
// everything but the rate fields back as found.
bool SetCustomRate(int fd, std::uint32_t rate) {
  struct termios2 tio {};
  if (::ioctl(fd, TCGETS2, &tio) != 0) return false;
  // Old rate codes go first, output and input, since bits left over would mix with BOTHER.
  tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  tio.c_ispeed = rate;
  tio.c_ospeed = rate;
  return ::ioctl(fd, TCSETS2, &tio) == 0;
}

bool ReadRate(int fd, std::uint32_t& rate) {
  struct termios2 tio {};
  if (::ioctl(fd, TCGETS2, &tio) != 0) return false;
  rate = tio.c_ospeed;
  return true;
}

}  // namespace platform::termios2_rate
