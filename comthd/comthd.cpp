#include "comthd/comthd.h"

#include <chrono>

#include "rs232c/rs232c.h"

using namespace platform;

namespace {

// How long the watcher lets pass after a failed wait before it waits again,
// so that a line that keeps failing does not keep a processor busy. The
// pause ends at once when the watcher is told to terminate.
constexpr std::chrono::milliseconds kRetryPause{50};

// The dispatch order. EV_RXCHAR has a step of its own (the packet rule).
struct DispatchRow {
  std::uint32_t event;
  TNotifyEvent Trs232c::*handler;
};
constexpr DispatchRow kDispatch[] = {
    {EV_BREAK, &Trs232c::OnBREAK}, {EV_CTS, &Trs232c::OnCTS},   {EV_DSR, &Trs232c::OnDSR},
    {EV_ERR, &Trs232c::OnERR},     {EV_RING, &Trs232c::OnRING}, {EV_RLSD, &Trs232c::OnRLSD},
    {EV_RXCHAR, nullptr},          {EV_RXFLAG, &Trs232c::OnRXFLAG}, {EV_TXEMPTY, &Trs232c::OnTXEMPTY},
};

}  // namespace

void tcommthread::Execute() {
  while (!Terminated()) {
    std::uint32_t events = 0;
    if (comm->WaitCommEvent(hcomm, events)) {
      occurred = events;
      // An error from a handler comes back here and ends the thread.
      Synchronize([this] { fireevents(); });
    } else {
      PauseUnlessTerminated(kRetryPause);
    }
  }
}

void tcommthread::fire(TNotifyEvent Trs232c::*handler) {
  // A copy: the handler may assign a new handler while it runs.
  const TNotifyEvent event = owner->*handler;
  if (event) event(this);
}

void tcommthread::fireevents() {
  for (const DispatchRow& row : kDispatch) {
    if (!(occurred & row.event)) continue;
    if (row.handler) {
      fire(row.handler);
    } else {
      receivestep();
    }
  }
}

// The packet rule: OnPACKET whenever at least `packetsize` bytes wait (a
// signed comparison, so a negative size fires every time), then OnRXCHAR.
void tcommthread::receivestep() {
  std::uint32_t errors = 0;
  COMSTAT status{};
  inquecount = comm->ClearCommError(hcomm, errors, status) ? static_cast<std::int32_t>(status.cbInQue) : 0;
  if (owner->OnPACKET && owner->packetsize != 0 && owner->packetsize <= inquecount) {
    inquecount = 0;
    fire(&Trs232c::OnPACKET);
  }
  fire(&Trs232c::OnRXCHAR);
}
