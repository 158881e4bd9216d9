// The process-wide record of open ports that a termination signal's handler
// reads: the descriptor, whether this process set its exclusive flag, and
// whether output must be discarded so that closing does not wait.
#pragma once

namespace platform::port_release {

// Slots in the record; a port opened while all are taken still works, it
// is just left to the kernel at a termination signal.
inline constexpr int kSlots = 16;

// Records `fd` right after it is opened. `real_port`: a serial port whose
// close waits for queued output, which a release therefore discards. The
// slot, or -1 when the record is full.
int Track(int fd, bool real_port);
// Marks that the exclusive flag is about to be set by this process: from
// here on a release clears it. Called before the flag is set, so that no
// signal can come between setting it and recording it.
void WillClearFlag(int slot);
// Forgets the port; called once its flag is cleared and before its
// descriptor is closed, so that a release never closes a number that a
// later open got. -1 is ignored.
void Untrack(int slot);
// Releases every recorded port and forgets it. Async-signal-safe: the
// handler's whole work.
void ReleaseAll();

}  // namespace platform::port_release
