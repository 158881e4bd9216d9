// Standard input and output on file descriptors 0 and 1, retrying
// interrupted calls.
#include "platform/host/rawio.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace platform {

bool AnswerUnwanted() {
  pollfd out{STDOUT_FILENO, POLLOUT, 0};
  int n;
  while ((n = ::poll(&out, 1, 0)) < 0 && errno == EINTR) {
  }
  return n == 1 && (out.revents & (POLLERR | POLLHUP)) != 0;
}

long ProcessIo::Read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

void ProcessIo::Write(std::string_view bytes) {
  // One logical write; the loop only finishes what a signal or a full pipe
  // interrupted, so the bytes on the wire are exactly these.
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ProcessIo::EndExchange(bool keep_log) {
  // Apache and lighttpd end a program that outlives its answer (SIGTERM,
  // then SIGKILL some seconds later): the short, bounded rest of the
  // process (the settings' write-back) goes first, then it ends by itself.
  sigset_t termination;
  sigemptyset(&termination);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&termination, signal);
  (void)::sigprocmask(SIG_BLOCK, &termination, nullptr);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return;
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fd == STDERR_FILENO && keep_log) break;
    while (::dup2(null, fd) < 0 && errno == EINTR) {
    }
  }
  ::close(null);
}

}  // namespace platform
