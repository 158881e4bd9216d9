// Worker threads and the synchronised call: a worker hands a call to the
// main thread and blocks until the main thread has run it. The main thread
// runs pending calls from CheckSynchronize, and also while it waits for a
// worker to end (WaitFor), so a worker blocked in a hand-over can always
// finish.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/runtime/component.h"

class TThread : public TObject {
 public:
  // Threads are always created suspended and start at Resume(): a thread
  // started from this constructor would run Execute() before the derived
  // class exists. `CreateSuspended` false is refused (std::logic_error).
  explicit TThread(bool CreateSuspended);
  // A thread still running is asked to terminate and waited for.
  ~TThread() override;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts the thread body. Once only.
  void Resume();
  // Sets the terminate flag; the body decides when to look at it.
  void Terminate();
  bool Terminated() const { return terminated_; }
  // True once the body has ended, normally or by an error.
  bool Finished() const;
  // Waits for the body to end. On the main thread it runs the calls that
  // threads hand over while it waits, looking at least once a second.
  void WaitFor();
  // The error that ended the body, if one did.
  std::exception_ptr FatalException() const;

 protected:
  // The thread body.
  virtual void Execute() = 0;
  // Runs `method` on the main thread and waits until it has run. An error it
  // raises is raised again here, in the calling thread. On the main thread
  // it simply runs `method`.
  void Synchronize(const std::function<void()>& method);
  // Lets up to `pause` pass, ending early when Terminate() is called.
  void PauseUnlessTerminated(std::chrono::milliseconds pause);
  // Ends a running body and waits for it; for destructors of derived
  // classes, which must stop the body while their own part still exists.
  void StopAndWait();

 private:
  void Run();

  std::thread thread_;
  std::atomic<bool> terminated_{false};
  bool finished_ = false;  // guarded by the process-wide hand-over lock
  std::exception_ptr fatal_;
  std::mutex pause_mutex_;
  std::condition_variable pause_;
};

// Runs the calls that worker threads have handed over. With `timeout_ms`
// above 0 it first waits that long for one to arrive. Only the main thread
// runs calls; elsewhere this does nothing. True when at least one call ran.
bool CheckSynchronize(int timeout_ms = 0);
