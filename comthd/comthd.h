// tcommthread: the line-event watcher of a Trs232c. While the port is open
// it waits for the line events of the port's mask and hands each batch to
// the main thread, where `fireevents` calls the component's handlers with the
// watcher as sender.
#pragma once

#include <cstdint>

#include "platform/serial/comm.h"
#include "platform/runtime/thread.h"

class Trs232c;

class tcommthread : public TThread {
 public:
  explicit tcommthread(bool CreateSuspended) : TThread(CreateSuspended) {}
  ~tcommthread() override { StopAndWait(); }

  // Runs on the main thread: fires the handlers of the events in `occurred`,
  // in a fixed order, each only if assigned at that moment.
  void fireevents();

  std::uint32_t occurred = 0;  // EV_ bits of the last wait
  std::int32_t inquecount = 0;  // bytes waiting at the last receive event
  platform::CommHandle hcomm = platform::INVALID_HANDLE_VALUE;
  Trs232c* owner = nullptr;
  platform::CommApi* comm = nullptr;  // the layer `hcomm` belongs to

 protected:
  void Execute() override;

 private:
  void receivestep();
  void fire(TNotifyEvent Trs232c::*handler);
};
