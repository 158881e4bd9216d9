// Opening a device that others may hold: which devices get the exclusive
// flag, and the ports a termination signal gives back.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/serial/port_release.h"
#include "platform/serial/posix/comm_posix.h"
#include "platform/serial/posix/comm_release.h"
#include "tests/support/pty.h"

namespace {

using namespace platform;

int ExclusiveFlag(int fd) {
  int flag = -1;
  ::ioctl(fd, TIOCGEXCL, &flag);
  return flag;
}

TEST(PseudoTerminalDevices, AreUnix98SlavesByTheirMajorNumber) {
  const struct {
    mode_t mode;
    dev_t device;
    bool pseudo_terminal;
  } cases[] = {
      {S_IFCHR, makedev(136, 0), true},     // /dev/pts/0
      {S_IFCHR, makedev(143, 1023), true},  // the last major of the range
      {S_IFCHR, makedev(135, 0), false},
      {S_IFCHR, makedev(144, 0), false},
      {S_IFCHR, makedev(4, 64), false},   // /dev/ttyS0
      {S_IFCHR, makedev(188, 0), false},  // /dev/ttyUSB0
      {S_IFCHR, makedev(5, 2), false},    // /dev/ptmx
      {S_IFBLK, makedev(136, 0), false},
      {S_IFREG, makedev(136, 0), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(posix_detail::IsPseudoTerminal(c.mode, c.device), c.pseudo_terminal)
        << major(c.device) << ":" << minor(c.device) << " mode " << std::oct << c.mode;
  }
  testsupport::PseudoTerminal pty;
  struct stat info {};
  ASSERT_EQ(::stat(pty.SlavePath().c_str(), &info), 0);
  EXPECT_TRUE(posix_detail::IsPseudoTerminal(info.st_mode, info.st_rdev));
}

// A child that holds `slave` as a port of the record, with the exclusive
// flag set as on a real port, installs the handlers and is sent `signal`.
// How it ended, as waitpid tells it.
int ChildEndedBy(const std::string& slave, int signal, bool ignored_before) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (ignored_before) ::signal(signal, SIG_IGN);
    const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    const int slot = port_release::Track(fd, false);
    port_release::WillClearFlag(slot);
    if (fd < 0 || slot < 0 || ::ioctl(fd, TIOCEXCL) != 0) ::_exit(2);
    ReleasePortsOnTerminationSignals();
    ::raise(signal);
    ::_exit(0);  // only when the signal was ignored
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

TEST(TerminationSignals, ReleaseTheRecordedPortsAndEndTheProcessAsTheSignalAsks) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    testsupport::PseudoTerminal pty;
    const int look = pty.OpenSlave();
    const int status = ChildEndedBy(pty.SlavePath(), signal, false);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << strsignal(signal) << ": status " << status;
    EXPECT_EQ(ExclusiveFlag(look), 0) << strsignal(signal) << ": the flag outlived the process";
  }
}

TEST(TerminationSignals, ASignalIgnoredBeforeStaysIgnored) {
  testsupport::PseudoTerminal pty;
  const int look = pty.OpenSlave();
  const int status = ChildEndedBy(pty.SlavePath(), SIGHUP, true);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(ExclusiveFlag(look), 1) << "released although the signal was ignored";
  ::ioctl(look, TIOCNXCL);
}

}  // namespace
