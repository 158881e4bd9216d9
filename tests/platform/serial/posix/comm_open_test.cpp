// Opening a device that others may hold: which devices get the exclusive
// flag, waiting for a busy device while holding nothing, and the ports a
// termination signal gives back.
#include <dirent.h>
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
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "platform/serial/port_release.h"
#include "platform/serial/posix/comm_posix.h"
#include "platform/serial/posix/comm_release.h"
#include "tests/support/pty.h"

namespace {

using namespace platform;
using testsupport::ExclusiveFlag;
using testsupport::OpenDescriptors;
using std::chrono::milliseconds;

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

// A clock that moves only by the pauses between two tries to open, each of
// which first runs `on_pause`.
class PausingClock final : public timing::Clock {
 public:
  std::function<void()> on_pause = [] {};
  std::vector<int> pauses;
  std::string device;              // the device the open waits for
  int descriptors_at_pauses = -1;  // the most open on it in any pause

  void Pause(timing::Milliseconds wait) override {
    pauses.push_back(static_cast<int>(wait.count()));
    descriptors_at_pauses = std::max(descriptors_at_pauses, testsupport::DescriptorsOn(device));
    now_ += wait;
    on_pause();
  }
  timing::TimePoint Now() override { return now_; }

 private:
  timing::TimePoint now_{};
};

class BusyLine : public ::testing::Test {
 protected:
  void TearDown() override {
    if (port_ != INVALID_HANDLE_VALUE) comm_.CloseHandle(port_);
  }
  void SetUp() override { clock_.device = pty_.SlavePath(); }
  testsupport::PseudoTerminal pty_;
  PausingClock clock_;
  PosixComm comm_{clock_};
  CommHandle port_ = INVALID_HANDLE_VALUE;
};

TEST_F(BusyLine, AHolderThatLetsGoWhileTheOpenWaitsGivesTheOpenThePort) {
  SKIP_WHERE_PSEUDO_TERMINALS_ARE_REFUSED();
  // Either way of holding it: the lock, or the flag of a program that does
  // not lock.
  const struct {
    const char* what;
    int (*hold)(int);
    int (*let_go)(int);
  } holders[] = {
      {"lock", [](int fd) { return ::flock(fd, LOCK_EX | LOCK_NB); }, [](int fd) { return ::flock(fd, LOCK_UN); }},
      {"exclusive flag", [](int fd) { return ::ioctl(fd, TIOCEXCL); }, [](int fd) { return ::ioctl(fd, TIOCNXCL); }},
  };
  for (const auto& h : holders) {
    const int holder = pty_.OpenSlave();
    ASSERT_EQ(h.hold(holder), 0) << h.what;
    clock_.pauses.clear();
    clock_.descriptors_at_pauses = -1;
    clock_.on_pause = [&] { h.let_go(holder); };
    const int before = testsupport::DescriptorsOn(pty_.SlavePath());
    port_ = comm_.CreateFile(pty_.SlavePath(), 500);
    EXPECT_NE(port_, INVALID_HANDLE_VALUE) << h.what << ": " << comm_.LastError();
    EXPECT_EQ(clock_.pauses.size(), 1u) << h.what;
    EXPECT_EQ(clock_.descriptors_at_pauses, before) << h.what << ": the waiting open held the device";
    comm_.CloseHandle(port_);
    port_ = INVALID_HANDLE_VALUE;
    pty_.CloseSlaves();
  }
}

TEST_F(BusyLine, APortStillHeldWhenTheWaitEndsFailsAsWithoutWaiting) {
  const int holder = pty_.OpenSlave();
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  const int before = OpenDescriptors();
  const int on_device = testsupport::DescriptorsOn(pty_.SlavePath());
  EXPECT_EQ(comm_.CreateFile(pty_.SlavePath(), 250), INVALID_HANDLE_VALUE);
  EXPECT_EQ(comm_.LastError(), pty_.SlavePath() + " is held by another process");
  EXPECT_EQ(comm_.LastFault(), CommFault::kHeld);
  EXPECT_GE(std::accumulate(clock_.pauses.begin(), clock_.pauses.end(), 0), 250);
  for (const int pause : clock_.pauses) {
    EXPECT_GT(pause, 0);
    EXPECT_LE(pause, timing::kBusyRetry.count());
  }
  EXPECT_EQ(clock_.descriptors_at_pauses, on_device);
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(BusyLine, OnlyABusyPortIsWaitedFor) {
  SKIP_WHERE_PSEUDO_TERMINALS_ARE_REFUSED();
  const struct {
    std::string name, error;
  } cases[] = {
      {"/dev/corvane-no-such-port", "cannot open /dev/corvane-no-such-port: No such file or directory"},
      {"null", "/dev/null is not a terminal"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(comm_.CreateFile(c.name, 60000), INVALID_HANDLE_VALUE) << c.name;
    EXPECT_EQ(comm_.LastError(), c.error);
  }
  EXPECT_TRUE(clock_.pauses.empty());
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
  SKIP_WHERE_PSEUDO_TERMINALS_ARE_REFUSED();
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    testsupport::PseudoTerminal pty;
    const int look = pty.OpenSlave();
    const int status = ChildEndedBy(pty.SlavePath(), signal, false);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << strsignal(signal) << ": status " << status;
    EXPECT_EQ(ExclusiveFlag(look), 0) << strsignal(signal) << ": the flag outlived the process";
  }
}

TEST(TerminationSignals, ASignalIgnoredBeforeStaysIgnored) {
  SKIP_WHERE_PSEUDO_TERMINALS_ARE_REFUSED();
  testsupport::PseudoTerminal pty;
  const int look = pty.OpenSlave();
  const int status = ChildEndedBy(pty.SlavePath(), SIGHUP, true);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(ExclusiveFlag(look), 1) << "released although the signal was ignored";
  ::ioctl(look, TIOCNXCL);
}

}  // namespace
