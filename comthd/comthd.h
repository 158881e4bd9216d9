// tcommthread: the line-event watcher of a serial port. While the port is
// open it waits for the line events of the port's mask and hands each batch
// to the main thread, where `fireevents` passes it to the dispatch the port
// gave it, with the watcher as sender. It knows the device and its handle,
// nothing of the component that started it.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/runtime/thread.h"
#include "platform/serial/comm.h"

class tcommthread : public TThread {
 public:
  // Runs on the main thread with the watcher and the events of one wait.
  using Dispatch = std::function<void(tcommthread& sender, std::uint32_t occurred)>;

  // Created suspended: Resume starts the waits on `hcomm`, a handle of
  // `comm` that stays open until the watcher has ended.
  tcommthread(platform::CommApi& comm, platform::CommHandle hcomm, Dispatch dispatch);
  ~tcommthread() override { StopAndWait(); }

  // Runs on the main thread: hands `occurred` to the dispatch.
  void fireevents();
  // Reads and clears the port's error state and sets `inquecount` to the
  // bytes waiting in its input queue (0 when the state cannot be read).
  // Takes nothing out of the queue.
  void countinput();

  std::uint32_t occurred = 0;   // EV_ bits of the last wait
  std::int32_t inquecount = 0;  // bytes waiting at the last receive event

 protected:
  void Execute() override;

 private:
  platform::CommApi& comm_;
  const platform::CommHandle hcomm_;
  const Dispatch dispatch_;
};
