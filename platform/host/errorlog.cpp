// The error log as lines on standard error.
#include "platform/host/errorlog.h"

#include <unistd.h>

namespace platform {

void StderrLog::MessageBeep(unsigned type, const std::string& what) {
  if (type != MB_ICONERROR) return;
  const std::string line = "corvane: " + what + "\n";
  // One write, so lines of simultaneous requests do not mix in the log.
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace platform
