// Worker threads and the synchronised call, on std::thread and one process-
// wide list of pending calls.
#include "platform/runtime/thread.h"

#include <deque>
#include <stdexcept>

namespace {

// The process's main thread: the one that runs static initialisation.
const std::thread::id kMainThread = std::this_thread::get_id();

struct PendingCall {
  const std::function<void()>* method;
  bool done = false;
  std::exception_ptr error;
};

// The process-wide list of handed-over calls. `signal` is the
// synchronisation event: it wakes the main thread for a new call and for a
// thread that has ended; `done` wakes the workers whose calls have run.
struct HandOver {
  std::mutex mutex;
  std::condition_variable signal;
  std::condition_variable done;
  std::deque<PendingCall*> pending;
};

HandOver& Calls() {
  static HandOver calls;
  return calls;
}

bool OnMainThread() { return std::this_thread::get_id() == kMainThread; }

}  // namespace

bool CheckSynchronize(int timeout_ms) {
  if (!OnMainThread()) return false;
  HandOver& calls = Calls();
  std::deque<PendingCall*> batch;
  {
    std::unique_lock lock(calls.mutex);
    if (timeout_ms > 0) {
      calls.signal.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !calls.pending.empty(); });
    }
    batch.swap(calls.pending);
  }
  for (PendingCall* call : batch) {
    try {
      (*call->method)();
    } catch (...) {
      call->error = std::current_exception();
    }
  }
  if (batch.empty()) return false;
  {
    std::lock_guard lock(calls.mutex);
    for (PendingCall* call : batch) call->done = true;
  }
  calls.done.notify_all();
  return true;
}

TThread::TThread(bool CreateSuspended) {
  if (!CreateSuspended) throw std::logic_error("TThread must be created suspended and started with Resume()");
}

TThread::~TThread() { StopAndWait(); }

void TThread::StopAndWait() {
  if (!thread_.joinable()) return;
  Terminate();
  WaitFor();
}

void TThread::Resume() {
  if (!thread_.joinable() && !Finished()) thread_ = std::thread(&TThread::Run, this);
}

void TThread::Terminate() {
  {
    std::lock_guard lock(pause_mutex_);
    terminated_ = true;
  }
  pause_.notify_all();
}

bool TThread::Finished() const {
  std::lock_guard lock(Calls().mutex);
  return finished_;
}

std::exception_ptr TThread::FatalException() const {
  std::lock_guard lock(Calls().mutex);
  return fatal_;
}

void TThread::Run() {
  std::exception_ptr error;
  try {
    if (!Terminated()) Execute();
  } catch (...) {
    // The error ends the thread quietly; whoever cares can ask for it.
    error = std::current_exception();
  }
  {
    std::lock_guard lock(Calls().mutex);
    fatal_ = error;
    finished_ = true;
  }
  Calls().signal.notify_all();
}

void TThread::WaitFor() {
  if (!thread_.joinable()) return;
  HandOver& calls = Calls();
  const bool main = OnMainThread();
  for (;;) {
    {
      std::unique_lock lock(calls.mutex);
      calls.signal.wait_for(lock, std::chrono::seconds(1),
                            [&] { return finished_ || (main && !calls.pending.empty()); });
      if (finished_ && (!main || calls.pending.empty())) break;
    }
    CheckSynchronize();
  }
  thread_.join();
}

void TThread::Synchronize(const std::function<void()>& method) {
  if (OnMainThread()) {
    method();
    return;
  }
  HandOver& calls = Calls();
  PendingCall call{&method, false, nullptr};
  {
    std::unique_lock lock(calls.mutex);
    calls.pending.push_back(&call);
    calls.signal.notify_all();
    calls.done.wait(lock, [&] { return call.done; });
  }
  if (call.error) std::rethrow_exception(call.error);
}

void TThread::PauseUnlessTerminated(std::chrono::milliseconds pause) {
  std::unique_lock lock(pause_mutex_);
  pause_.wait_for(lock, pause, [this] { return terminated_.load(); });
}
