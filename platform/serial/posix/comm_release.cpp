// Ports given back at a termination signal. A request ended early must not
// leave its port's exclusive flag behind (while another process still has
// the device open, the flag would stay until that one closes it too), and a
// real port's close must not wait out the driver's closing time for output
// nobody will see.
#include "platform/serial/posix/comm_release.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "platform/serial/port_release.h"

namespace platform {
namespace port_release {
namespace {

// A slot holds -1, or fd << 2 | kClearsFlag | kRealPort. Lock-free atomics
// are what a signal handler may read and write.
constexpr int kEmpty = -1;
constexpr int kClearsFlag = 2;
constexpr int kRealPort = 1;
std::atomic<int> slots[kSlots] = {
    kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty,
    kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty,
};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void OnTerminationSignal(int signal) {
  const int saved = errno;
  ReleaseAll();
  // The signal's own default action: delivered as soon as this handler
  // returns, since the signal stays blocked while the handler runs.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);
  errno = saved;
}

}  // namespace

int Track(int fd, bool real_port) {
  const int entry = fd << 2 | (real_port ? kRealPort : 0);
  for (auto& slot : slots) {
    int expected = kEmpty;
    if (slot.compare_exchange_strong(expected, entry)) return static_cast<int>(&slot - slots);
  }
  return -1;
}

void WillClearFlag(int slot) {
  if (slot >= 0) slots[slot].fetch_or(kClearsFlag);
}

void Untrack(int slot) {
  if (slot >= 0) slots[slot].store(kEmpty);
}

// Only system calls: ioctl and tcflush are single calls into the kernel.
void ReleaseAll() {
  for (auto& slot : slots) {
    const int entry = slot.exchange(kEmpty);
    if (entry == kEmpty) continue;
    const int fd = entry >> 2;
    if (entry & kClearsFlag) ::ioctl(fd, TIOCNXCL);
    if (entry & kRealPort) ::tcflush(fd, TCOFLUSH);
    ::close(fd);
  }
}

}  // namespace port_release

void ReleasePortsOnTerminationSignals() {
  struct sigaction action {};
  action.sa_handler = port_release::OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  // One release at a time: a second signal waits until the first is done.
  for (const int signal : port_release::kSignals) sigaddset(&action.sa_mask, signal);
  for (const int signal : port_release::kSignals) {
    // Looked at first: set and then put back, an ignored signal that came
    // in between would end the process.
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

}  // namespace platform
