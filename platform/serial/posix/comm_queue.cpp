// The queue of requests that wait for one device, on files and their locks.
#include "platform/serial/posix/comm_queue.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

#include "platform/serial/port_release.h"

namespace platform::comm_queue {
namespace {

using timing::Milliseconds;

// What tells a waiter that nobody waits for its answer any more, and how
// often it asks.
std::atomic<bool (*)()> unwanted{nullptr};
constexpr Milliseconds kUnwantedLook{20};

// The device's state file: the next ticket, and when its last exchange
// ended (nanoseconds of the monotonic clock, which every process shares).
struct StateRecord {
  std::uint64_t next = 0;
  std::int64_t last_end_ns = 0;  // 0: none yet
};

template <class Record>
Record ReadRecord(int fd) {
  Record record{};
  ssize_t n;
  while ((n = ::pread(fd, &record, sizeof record, 0)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof record) ? record : Record{};
}

template <class Record>
bool WriteRecord(int fd, const Record& record) {
  ssize_t n;
  while ((n = ::pwrite(fd, &record, sizeof record, 0)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof record);
}

std::int64_t MonotonicNs() { return timing::MonotonicClock().Now().time_since_epoch().count(); }

// A file in the user's queue folder, which nobody else can write to:
// opened without following a link all the same.
int OpenOwn(int folder, const std::string& name, int flags) {
  return ::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
}

// The user's folder in `root`, made the first time: its own, and nobody
// else's to read or write.
int OpenFolder(const std::string& root) {
  const std::string path = root + "/corvane-" + std::to_string(::geteuid());
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT && (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST)) {
    fd = ::open(path.c_str(), kFlags);
  }
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string TicketName(const std::string& state, std::uint64_t ticket) { return state + "." + std::to_string(ticket); }

// The signal that ends a blocked lock at its deadline: a handler that does
// nothing, installed without SA_RESTART, so that the call returns EINTR.
int WakeSignal() {
  static const int signal = [] {
    const int number = SIGRTMIN;
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    ::sigaction(number, &action, nullptr);
    return number;
  }();
  return signal;
}

// A timer that sends the wake signal to this thread alone once `after` has
// passed; none when it cannot be made.
class WakeAfter {
 public:
  explicit WakeAfter(Milliseconds after) {
    struct sigevent event {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = WakeSignal();
    event._sigev_un._tid = static_cast<pid_t>(::syscall(SYS_gettid));
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) return;
    armed_ = true;
    struct itimerspec when {};
    when.it_value.tv_sec = static_cast<time_t>(after.count() / 1000);
    when.it_value.tv_nsec = static_cast<long>(after.count() % 1000 * 1000000);
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
    if (::timer_settime(timer_, 0, &when, nullptr) != 0) Disarm();
  }
  ~WakeAfter() { Disarm(); }
  WakeAfter(const WakeAfter&) = delete;
  WakeAfter& operator=(const WakeAfter&) = delete;
  bool armed() const { return armed_; }

 private:
  void Disarm() {
    if (armed_) ::timer_delete(timer_);
    armed_ = false;
  }
  timer_t timer_{};
  bool armed_ = false;
};

enum class Locked { kYes, kTimedOut, kFailed };

// Takes the lock `operation` on `fd`, blocked in the kernel until it is let
// go or the deadline comes: no polling interval between the holder's end
// and this waiter's start. With `ask`, it also wakes every kUnwantedLook to
// ask whether the answer is still wanted, and gives up when it is not.
Locked LockUntil(int fd, int operation, timing::Clock& clock, const timing::Deadline& deadline,
                 bool (*ask)() = nullptr) {
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) return Locked::kYes;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Locked::kFailed;
    const Milliseconds left = deadline.Left(clock.Now());
    if (left <= Milliseconds::zero() || (ask && ask())) return Locked::kTimedOut;
    const WakeAfter wake(ask ? std::min(left, kUnwantedLook) : left);
    if (!wake.armed()) return Locked::kFailed;
    if (::flock(fd, operation) == 0) return Locked::kYes;
    if (errno != EINTR) return Locked::kFailed;
  }
}

}  // namespace

Turn& Turn::operator=(Turn&& other) noexcept {
  if (this != &other) {
    Leave();
    folder_ = std::exchange(other.folder_, -1);
    state_name_ = std::move(other.state_name_);
    own_ = std::exchange(other.own_, -1);
    mine_ = other.mine_;
    before_ = std::exchange(other.before_, -1);
    before_name_ = std::move(other.before_name_);
    gap_ = other.gap_;
    turn_ = std::exchange(other.turn_, false);
  }
  return *this;
}

int Turn::LockState(timing::Clock& clock, const timing::Deadline& deadline) const {
  const int fd = OpenOwn(folder_, state_name_, O_RDWR | O_CREAT);
  if (fd < 0) return -1;
  if (LockUntil(fd, LOCK_EX, clock, deadline) != Locked::kYes) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool Turn::Open(const std::string& root, dev_t device, Milliseconds gap) {
  Leave();
  folder_ = OpenFolder(root);
  state_name_ = "device-" + std::to_string(major(device)) + "-" + std::to_string(minor(device));
  gap_ = gap;
  return folder_ >= 0;
}

Turn::Outcome Turn::Gap(const std::string& root, dev_t device, timing::Clock& clock, Milliseconds gap) {
  if (gap <= Milliseconds::zero()) return Outcome::kNoQueue;
  if (!Open(root, device, gap)) return Outcome::kNoQueue;
  turn_ = true;
  KeepGap(clock);
  return Outcome::kTurn;
}

void Turn::KeepGap(timing::Clock& clock) {
  if (gap_ <= Milliseconds::zero()) return;
  const timing::Deadline soon(clock.Now(), timing::kLongestWait);
  const int state = LockState(clock, soon);
  if (state < 0) return;  // no record of the last end: no gap to keep
  const StateRecord record = ReadRecord<StateRecord>(state);
  ::close(state);
  if (record.last_end_ns == 0) return;
  const std::int64_t quiet_until = record.last_end_ns + std::chrono::nanoseconds(gap_).count();
  const std::int64_t now = MonotonicNs();
  if (quiet_until > now) clock.Pause(std::chrono::ceil<Milliseconds>(std::chrono::nanoseconds(quiet_until - now)));
}

Turn::Outcome Turn::Take(const std::string& root, dev_t device, timing::Clock& clock, timing::Deadline deadline,
                         Milliseconds gap) {
  if (!Open(root, device, gap)) return Outcome::kNoQueue;
  const int state = LockState(clock, deadline);
  if (state < 0) {
    Leave();
    return Outcome::kNoQueue;
  }
  // A ticket whose file is there but whose number was never handed out
  // belongs to a request that died making it: its number is taken again.
  StateRecord record = ReadRecord<StateRecord>(state);
  const std::uint64_t ticket = record.next;
  const std::string own_name = TicketName(state_name_, ticket);
  own_ = OpenOwn(folder_, own_name, O_RDWR | O_CREAT | O_EXCL);
  if (own_ < 0 && errno == EEXIST) {
    ::unlinkat(folder_, own_name.c_str(), 0);
    own_ = OpenOwn(folder_, own_name, O_RDWR | O_CREAT | O_EXCL);
  }
  mine_ = TicketRecord{};
  mine_.before = ticket;  // 1 + the ticket before it
  record.next = ticket + 1;
  const bool joined = own_ >= 0 && ::flock(own_, LOCK_EX | LOCK_NB) == 0 && WriteRecord(own_, mine_) &&
                      WriteRecord(state, record);
  ::close(state);
  if (!joined) {
    Leave();
    return Outcome::kNoQueue;
  }
  // Each ticket is waited on by one waiter at a time (the one after it, or
  // the waiter after that once it is gone), so the one that moves past a
  // ticket clears its file: one left or died before its turn at once, the
  // one that was served once this request is done, off the way from one
  // request's end to the next one's start.
  while (mine_.before != 0) {
    const std::string before = TicketName(state_name_, mine_.before - 1);
    const int fd = OpenOwn(folder_, before, O_RDONLY);
    if (fd < 0) break;  // cleared: everything before it is done
    const Locked locked = LockUntil(fd, LOCK_SH, clock, deadline, unwanted.load());
    if (locked != Locked::kYes) {
      ::close(fd);
      if (locked == Locked::kFailed) break;  // wait for the device without the queue's order
      Leave();
      return Outcome::kTimedOut;
    }
    const TicketRecord other = ReadRecord<TicketRecord>(fd);
    if (other.standing == Standing::kDone || other.standing == Standing::kTurn) {
      before_ = fd;
      before_name_ = before;
      break;
    }
    // It left, or died, before its turn (or with the device: then the one
    // before it is done): wait on the one it waited on, and say so in this
    // ticket before its file goes, for a waiter after this one should this
    // one die too.
    mine_.before = other.before;
    WriteRecord(own_, mine_);
    ::unlinkat(folder_, before.c_str(), 0);
    ::close(fd);
  }
  turn_ = true;
  KeepGap(clock);
  return Outcome::kTurn;
}

void Turn::Done() {
  if (folder_ < 0) return;
  // The end of this exchange, for the next one's gap, before the next one
  // is let go.
  if (gap_ > Milliseconds::zero()) {
    const timing::Deadline soon(timing::MonotonicClock().Now(), timing::kLongestWait);
    if (const int state = LockState(timing::MonotonicClock(), soon); state >= 0) {
      StateRecord record = ReadRecord<StateRecord>(state);
      record.last_end_ns = MonotonicNs();
      WriteRecord(state, record);
      ::close(state);
    }
  }
  const bool handed_over = own_ >= 0;
  Leave();
  // What is left of this request (its answer, its end) is off the line's
  // way: the next in line, and the device, go first for the processor.
  if (handed_over) ::setpriority(PRIO_PROCESS, 0, 10);
}

void Turn::Leave() {
  if (own_ >= 0) {
    mine_.standing = turn_ ? Standing::kDone : Standing::kGone;
    WriteRecord(own_, mine_);
    ::close(own_);  // lets the next waiter go
    own_ = -1;
  }
  if (before_ >= 0) {
    ::unlinkat(folder_, before_name_.c_str(), 0);
    ::close(before_);
    before_ = -1;
  }
  if (folder_ >= 0) ::close(folder_);
  folder_ = -1;
  turn_ = false;
}

}  // namespace platform::comm_queue

namespace platform {

void GiveUpWaitingWhen(bool (*ask)()) { comm_queue::unwanted.store(ask); }

}  // namespace platform
