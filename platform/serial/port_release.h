// What the serial layer does for the process as a whole, as the entry asks:
// the ports it holds given back when a signal ends the process, and a wait
// for a busy device given up when nobody waits for the answer any more.
#pragma once

namespace platform {

// From the call on, SIGTERM, SIGINT and SIGHUP first release every port the
// serial layer has open (the exclusive flag cleared where this process set
// it, queued output of a real port discarded, the descriptor closed) and
// then end the process as the signal would have. A signal that is ignored
// at the call stays ignored. Called once, by the program's entry.
void ReleasePortsOnTerminationSignals();

// From the call on, a request that waits its turn for a device (CreateFile
// with a wait) asks `unwanted` every 20 ms while it waits, and gives up as
// a wait that ran out does once it says yes: its place goes to the next.
void GiveUpWaitingWhen(bool (*unwanted)());

}  // namespace platform
