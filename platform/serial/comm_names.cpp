// Port names: which device a name such as "COM3" or "/dev/ttyUSB0" opens.
#include <cctype>
#include <string>

#include "platform/runtime/text.h"
#include "platform/serial/comm.h"

namespace platform {
namespace {

// The number n of a "COMn" name, or 0 when the name is no such name. Letter
// case does not matter, as it does not for the home system's port names.
unsigned long ComNumber(const std::string& name) {
  if (name.size() < 4 || name.size() > 12) return 0;
  if (!EqualsIgnoringAsciiCase(std::string_view(name).substr(0, 3), "COM")) return 0;
  if (name[3] == '0') return 0;
  unsigned long n = 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
    n = n * 10 + static_cast<unsigned long>(name[i] - '0');
  }
  return n;
}

}  // namespace

std::string CommDevicePath(const std::string& portname) {
  if (portname.find('/') != std::string::npos) return portname;
  if (const unsigned long n = ComNumber(portname)) return "/dev/ttyS" + std::to_string(n - 1);
  return "/dev/" + portname;
}

}  // namespace platform
