// The watcher's loop: wait for line events, hand each batch over to the main
// thread, and pause briefly after a failed wait.
#include "comthd/comthd.h"

#include <chrono>
#include <utility>

using namespace platform;

namespace {

// How long the watcher lets pass after a failed wait before it waits again,
// so that a line that keeps failing does not keep a processor busy. The
// pause ends at once when the watcher is told to terminate.
constexpr std::chrono::milliseconds kRetryPause{50};

}  // namespace

tcommthread::tcommthread(CommApi& comm, CommHandle hcomm, Dispatch dispatch)
    : TThread(true), comm_(comm), hcomm_(hcomm), dispatch_(std::move(dispatch)) {}

void tcommthread::Execute() {
  while (!Terminated()) {
    std::uint32_t events = 0;
    if (comm_.WaitCommEvent(hcomm_, events)) {
      occurred = events;
      // An error from a handler comes back here and ends the thread.
      Synchronize([this] { fireevents(); });
    } else {
      PauseUnlessTerminated(kRetryPause);
    }
  }
}

void tcommthread::fireevents() {
  if (dispatch_) dispatch_(*this, occurred);
}

void tcommthread::countinput() {
  std::uint32_t errors = 0;
  COMSTAT status{};
  inquecount = comm_.ClearCommError(hcomm_, errors, status) ? static_cast<std::int32_t>(status.cbInQue) : 0;
}
