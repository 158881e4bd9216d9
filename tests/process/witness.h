// Witnesses of what the program asks of the system, for the process tests
// that must see a call made or never made: the kernel's count of a file's
// opens, and strace.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "tests/support/process.h"

namespace testsupport {

// Counts the opens of one file by anyone, as the kernel reports them.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 || ::inotify_add_watch(fd_, path.c_str(), IN_OPEN) < 0) throw std::runtime_error("inotify " + path);
  }
  ~OpenWatch() { ::close(fd_); }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  // Opens since the last call. The kernel queues the event at open(), so
  // once the program has exited its opens are all there.
  int Opens() {
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len) {
        if (reinterpret_cast<inotify_event*>(p)->mask & IN_OPEN) ++opens;
      }
    }
    return opens;
  }

 private:
  int fd_;
};

// strace, when it is installed and may trace a child here; otherwise empty,
// with `why_not` saying which of the two is missing.
inline std::string UsableStrace(std::string& why_not) {
  for (const std::string path : {"/usr/bin/strace", "/bin/strace"}) {
    if (::access(path.c_str(), X_OK) != 0) continue;
    const auto probe = RunProcess({path, {}, "", false, {}, {"-f", "-o", "/dev/null", "/bin/true"}, {}});
    if (probe.exit_code == 0) return path;
    why_not = "strace cannot trace a child here (ptrace refused?): " + probe.err;
    return "";
  }
  why_not = "strace is not installed";
  return "";
}

}  // namespace testsupport
