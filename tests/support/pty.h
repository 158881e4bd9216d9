// A pseudo-terminal as the serial line of a test: the code under test opens
// SlavePath() like a port, the test reads at the master what it wrote and
// writes there what it should receive. The master is in raw mode, so bytes
// pass unchanged. The fixture keeps no slave descriptor of its own unless a
// test asks for one (OpenSlave), so once the code under test closes the
// port, reading the master ends with EIO: the end of the data.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// The descriptors this process has open: a layer that closes what it opens
// leaves the count as it found it.
inline int OpenDescriptors() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (::readdir(dir)) ++count;
  ::closedir(dir);
  return count;
}

// The descriptors this process has open on the file at `path`.
inline int DescriptorsOn(const std::string& path) {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (const dirent* entry = ::readdir(dir)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) ++count;
  }
  ::closedir(dir);
  return count;
}

// Whether the terminal behind `fd` is marked for exclusive use (1), not
// (0), or cannot say (-1).
inline int ExclusiveFlag(int fd) {
  int flag = -1;
  ::ioctl(fd, TIOCGEXCL, &flag);
  return flag;
}

// Why the serial layer cannot open a pseudo-terminal on this system, or
// nothing where it can. The layer's open asks the terminal (TIOCGEXCL)
// whether a program that takes no lock holds it, and refuses the port when
// the answer does not come: guessing "free" could take a line from under
// that program. qemu's user mode, which runs the tests built for ARM,
// answers that request with ENOSYS (as it does TCGETS2), though every
// kernel a board runs answers it.
inline const std::string* PseudoTerminalRefusal() {
  static const std::string refusal = [] {
    int master = -1, slave = -1;
    // No pseudo-terminal at all is the tests' own failure to report.
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return std::string();
    int held = 0;
    const bool answered = ::ioctl(slave, TIOCGEXCL, &held) == 0;
    const int error = errno;
    ::close(slave);
    ::close(master);
    if (answered) return std::string();
    return "this system refuses TIOCGEXCL on a pseudo-terminal (" + std::string(std::strerror(error)) +
           "), as qemu's user mode does: the serial layer cannot tell who holds a port here";
  }();
  return refusal.empty() ? nullptr : &refusal;
}

// For a test that opens a pseudo-terminal through the serial layer or reads
// its exclusive flag: skipped, with the reason, where the system cannot.
#define SKIP_WHERE_PSEUDO_TERMINALS_ARE_REFUSED()                                              \
  if (const std::string* refusal = ::testsupport::PseudoTerminalRefusal()) GTEST_SKIP() << *refusal

class PseudoTerminal {
 public:
  PseudoTerminal() {
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) {
      throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    }
    path_ = name;
    ::close(slave);
    termios tio{};
    ::tcgetattr(master_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(master_, TCSANOW, &tio);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~PseudoTerminal() {
    for (int fd : slaves_) ::close(fd);
    ::close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& SlavePath() const { return path_; }
  int Master() const { return master_; }

  // A slave descriptor of the test's own (to stall output, or to look at
  // the line), closed with the fixture.
  int OpenSlave(int flags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) {
    const int fd = ::open(path_.c_str(), flags);
    if (fd < 0) throw std::runtime_error("open " + path_ + ": " + std::strerror(errno));
    slaves_.push_back(fd);
    return fd;
  }

  // Closes the test's own slave descriptors, so that the master sees the
  // end of the data once the code under test has closed the port.
  void CloseSlaves() {
    for (int fd : slaves_) ::close(fd);
    slaves_.clear();
  }

  // The line settings as the code under test left them: on the master,
  // tcgetattr reads the slave's settings.
  termios Settings() const {
    termios tio{};
    ::tcgetattr(master_, &tio);
    return tio;
  }

  // Puts bytes on the line, for the code under test to receive.
  void Send(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
        throw std::runtime_error(std::string("write to the master: ") + std::strerror(errno));
      } else {
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, 100);
      }
    }
  }

  // What arrives at the master until `count` bytes came, the slave side was
  // closed (EIO) or `bound` passed, whichever is first.
  std::string Read(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (got.size() < count) {
      char chunk[4096];
      const ssize_t n = ::read(master_, chunk, std::min(sizeof chunk, count - got.size()));
      if (n > 0) {
        got.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || errno != EAGAIN) break;  // EIO: nobody has the slave open
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{master_, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    }
    return got;
  }

  // Everything until the slave side is closed, or `bound` passed.
  std::string ReadUntilClosed(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    return Read(static_cast<std::size_t>(-1) / 2, bound);
  }

 private:
  int master_ = -1;
  std::string path_;
  std::vector<int> slaves_;
};

// Waits until `condition` holds, looking every millisecond, at most `bound`.
// Returns whether it came to hold.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::poll(nullptr, 0, 1);
  }
  return true;
}

}  // namespace testsupport
