// What becomes of the ports the serial layer holds when a signal ends the
// process: the entry asks for them to be given back first.
#pragma once

namespace platform {

// From the call on, SIGTERM, SIGINT and SIGHUP first release every port the
// serial layer has open (the exclusive flag cleared where this process set
// it, queued output of a real port discarded, the descriptor closed) and
// then end the process as the signal would have. A signal that is ignored
// at the call stays ignored. Called once, by the program's entry.
void ReleasePortsOnTerminationSignals();

}  // namespace platform
