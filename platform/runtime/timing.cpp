// The monotonic clock of this machine.
#include "platform/runtime/timing.h"

#include <algorithm>
#include <thread>

namespace platform::timing {
namespace {

class Monotonic final : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  void Pause(Milliseconds wait) override { std::this_thread::sleep_for(wait); }
};

}  // namespace

Clock& MonotonicClock() {
  static Monotonic clock;
  return clock;
}

int Countdown::Left() {
  const TimePoint now = clock_.Now();
  // Set on the first call only, so later calls count down to one fixed moment instead of starting
  // the time-out afresh.
  if (!deadline_) deadline_.emplace(now, timeout_);
  return deadline_->PollTimeout(now);
}

bool Countdown::Pause(Milliseconds most) {
  const int left = Left();
  if (left == 0) return false;
  // With 1 ms left and `most` 2 this asks for 1 ms and returns true, so the caller gets one more
  // try before a later call returns false.
  clock_.Pause(std::min(Milliseconds(left), most));
  return true;
}

}  // namespace platform::timing
