// Witnesses of what the program asks of the system, for the process tests
// that must see a call made or never made: the kernel's count of a file's
// opens, the call a process is blocked in, and strace.
#pragma once

#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "tests/support/process.h"

namespace testsupport {

// The number of the system call process `pid` is in, as the kernel reports
// it; -1 when it runs or is gone.
inline long SyscallOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  return file >> number ? number : -1;
}

// Whether it is blocked in poll or ppoll.
inline bool InPoll(pid_t pid) {
  const long number = SyscallOf(pid);
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
  return number == SYS_ppoll;
}

// Whether it is blocked in flock: a request waiting its turn for a device.
inline bool InFlock(pid_t pid) { return SyscallOf(pid) == SYS_flock; }

// Whether it sleeps, in nanosleep or clock_nanosleep.
inline bool InSleep(pid_t pid) {
  const long number = SyscallOf(pid);
#ifdef SYS_nanosleep
  if (number == SYS_nanosleep) return true;
#endif
  return number == SYS_clock_nanosleep;
}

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
