// The queue of requests that wait for one device: turns in the order they
// were taken, a waiter that gives up or dies leaving without stalling the
// ones after it, the gap kept across turns, and no queue where none can be
// had. Each waiter is a thread of its own or a child process with its own
// descriptors, whose locks conflict as another process's would.
#include "platform/serial/posix/comm_queue.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/pty.h"

namespace {

using platform::comm_queue::Turn;
using platform::timing::Deadline;
using platform::timing::Milliseconds;
using Outcome = Turn::Outcome;

const dev_t kDevice = makedev(188, 0);  // a name for the queue; nothing is opened

// The real clock, with the pauses it was asked for.
class QueueClock final : public platform::timing::Clock {
 public:
  platform::timing::TimePoint Now() override { return platform::timing::MonotonicClock().Now(); }
  void Pause(Milliseconds wait) override {
    std::lock_guard lock(mutex_);
    pauses_.push_back(wait);
  }
  std::vector<Milliseconds> Pauses() {
    std::lock_guard lock(mutex_);
    return pauses_;
  }

 private:
  std::mutex mutex_;
  std::vector<Milliseconds> pauses_;
};

Deadline In(Milliseconds wait) { return Deadline(platform::timing::MonotonicClock().Now(), wait); }

// Whether the thread or process `task` (a path under /proc) is blocked in
// flock: a waiter that has taken its ticket and waits on the one before.
bool WaitsInFlock(const std::string& task) {
  std::ifstream file(task + "/syscall");
  long number = -1;
  return file >> number && number == SYS_flock;
}

// Why a waiter cannot be seen waiting on this system, or nothing where it
// can: a thread blocked in read on an empty pipe must show as in read.
// qemu's user mode, which runs the tests built for ARM, shows the host's
// own call numbers there.
const std::string* WaitersUnseen() {
  static const std::string reason = [] {
    int fds[2];
    if (::pipe(fds) != 0) return std::string("this system gives no pipe");
    std::atomic<pid_t> tid{0};
    std::thread reader([&] {
      tid = static_cast<pid_t>(::syscall(SYS_gettid));
      char byte;
      (void)::read(fds[0], &byte, 1);
    });
    const bool seen = testsupport::Eventually(
        [&] {
          std::ifstream file("/proc/self/task/" + std::to_string(tid.load()) + "/syscall");
          long number = -1;
          return tid != 0 && file >> number && number == SYS_read;
        },
        std::chrono::seconds(2));
    (void)::write(fds[1], "x", 1);
    reader.join();
    ::close(fds[0]);
    ::close(fds[1]);
    return seen ? std::string()
                : std::string("this system does not show a thread's system call in /proc, as qemu's user mode "
                              "does not: a waiter cannot be seen waiting here");
  }();
  return reason.empty() ? nullptr : &reason;
}

class Queue : public ::testing::Test {
 protected:
  // Takes a turn on a thread of its own, which notes its number once it
  // has the turn, then is done; returns once it waits in the queue.
  void Join(int number, Milliseconds wait = Milliseconds(10000)) {
    std::atomic<pid_t> tid{0};
    threads_.emplace_back([this, number, wait, &tid] {
      tid = static_cast<pid_t>(::syscall(SYS_gettid));
      Turn turn;
      const Outcome outcome = turn.Take(root_.path(), kDevice, clock_, In(wait), Milliseconds(0));
      std::lock_guard lock(mutex_);
      if (outcome == Outcome::kTurn) {
        served_.push_back(number);
        turn.Done();
      } else {
        gave_up_.push_back(number);
      }
    });
    ASSERT_TRUE(testsupport::Eventually([&] {
      return tid != 0 && WaitsInFlock("/proc/self/task/" + std::to_string(tid.load()));
    })) << "waiter " << number << " never waited";
  }
  void JoinAll() {
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }
  ~Queue() override { JoinAll(); }

  testsupport::TempDir root_;
  QueueClock clock_;
  std::mutex mutex_;
  std::vector<int> served_, gave_up_;
  std::vector<std::thread> threads_;
};

TEST_F(Queue, TurnsComeInTheOrderTheyWereTaken) {
  if (const std::string* unseen = WaitersUnseen()) GTEST_SKIP() << *unseen;
  Turn first;
  ASSERT_EQ(first.Take(root_.path(), kDevice, clock_, In(Milliseconds(0)), Milliseconds(0)), Outcome::kTurn);
  for (int number = 1; number <= 8; ++number) Join(number);
  first.Done();
  JoinAll();
  EXPECT_EQ(served_, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_TRUE(gave_up_.empty());
  // Another device's queue is its own: its first request waits for nobody.
  Turn other;
  EXPECT_EQ(other.Take(root_.path(), makedev(188, 1), clock_, In(Milliseconds(0)), Milliseconds(0)), Outcome::kTurn);
}

TEST_F(Queue, AWaiterThatGivesUpOrDiesLeavesWithoutStallingTheNext) {
  if (const std::string* unseen = WaitersUnseen()) GTEST_SKIP() << *unseen;
  Turn first;
  ASSERT_EQ(first.Take(root_.path(), kDevice, clock_, In(Milliseconds(0)), Milliseconds(0)), Outcome::kTurn);
  // A child process that waits and is killed as it waits.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Turn turn;
    turn.Take(root_.path(), kDevice, clock_, In(Milliseconds(60000)), Milliseconds(0));
    ::_exit(0);
  }
  ASSERT_TRUE(testsupport::Eventually([&] { return WaitsInFlock("/proc/" + std::to_string(child)); }));
  Join(1, Milliseconds(50));  // gives up behind the child
  Join(2);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(testsupport::Eventually([&] {
    std::lock_guard lock(mutex_);
    return !gave_up_.empty();
  }));
  first.Done();
  JoinAll();
  EXPECT_EQ(gave_up_, std::vector<int>{1});
  EXPECT_EQ(served_, std::vector<int>{2});
}

// The quiet after an exchange holds for the next turn, whichever process
// takes it; a turn taken after it has passed does not wait.
TEST_F(Queue, TheGapAfterTheLastExchangeIsKept) {
  {
    Turn turn;
    ASSERT_EQ(turn.Take(root_.path(), kDevice, clock_, In(Milliseconds(0)), Milliseconds(1)), Outcome::kTurn);
    turn.Done();
  }
  EXPECT_TRUE(clock_.Pauses().empty()) << "the first exchange waited for a gap after none";
  Turn next;
  ASSERT_EQ(next.Gap(root_.path(), kDevice, clock_, Milliseconds(60000)), Outcome::kTurn);
  ASSERT_EQ(clock_.Pauses().size(), 1u);
  EXPECT_GT(clock_.Pauses()[0], Milliseconds(59000));
  EXPECT_LE(clock_.Pauses()[0], Milliseconds(60000));
  next.Done();
  const auto ended = platform::timing::MonotonicClock().Now();
  ASSERT_TRUE(testsupport::Eventually([&] { return platform::timing::MonotonicClock().Now() - ended > Milliseconds(2); }));
  Turn late;
  ASSERT_EQ(late.Take(root_.path(), kDevice, clock_, In(Milliseconds(0)), Milliseconds(1)), Outcome::kTurn);
  EXPECT_EQ(clock_.Pauses().size(), 1u) << "a turn after the gap waited";
}

// A root that is not there, or a queue folder another user could touch,
// gives no queue: the request waits for the device without one.
TEST_F(Queue, NoQueueWhereItsFolderIsNotThisUsersAlone) {
  Turn turn;
  EXPECT_EQ(turn.Take(root_ / "missing", kDevice, clock_, In(Milliseconds(0)), Milliseconds(0)), Outcome::kNoQueue);
  const std::string folder = root_ / ("corvane-" + std::to_string(::geteuid()));
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  EXPECT_EQ(turn.Take(root_.path(), kDevice, clock_, In(Milliseconds(0)), Milliseconds(0)), Outcome::kNoQueue);
  EXPECT_FALSE(turn.holds());
}

}  // namespace
