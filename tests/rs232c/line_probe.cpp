// Apart from every other test file: <asm/termbits.h> and <termios.h> cannot
// meet in one file.
#include "tests/rs232c/line_probe.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace testsupport {

std::uint32_t ProbeOutputRate(int fd) {
  struct termios2 tio {};
  return ::ioctl(fd, TCGETS2, &tio) == 0 ? tio.c_ospeed : 0;
}

}  // namespace testsupport
