// The queue of requests that wait for one device: served in the order they
// came, with no process that outlives its request, and the quiet a device
// needs between two exchanges kept across processes.
//
// Each user has a folder of its own in the queue root (/run/lock, which the
// web server's user can write and a reboot clears), and each device there a
// state file, named by its device number, that hands out tickets and keeps
// when the last exchange ended. A waiter holds a lock on a file of its own
// ticket for as long as it waits or uses the device, and waits on the lock
// of the ticket before it: the kernel wakes it the moment that one is let
// go, by a request that is done, gives up or dies. A waiter that finds the
// one before it gone before its turn waits on the one that was before that.
// Locks die with their process, so no queue is left held by a process that
// died; files stay, as small as a few numbers, until the next waiter or a
// reboot clears them.
//
// A queue that cannot be had (no root, a folder or file of another user, a
// failed call) is no queue: the request waits for the device as it would
// without one. The device's own lock keeps it exclusive either way.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/runtime/timing.h"

namespace platform::comm_queue {

// A request's place in one device's queue, from the moment it joins until
// it is done with the device or gives up. Dropping it leaves the queue: done
// if it had its turn, gone if it had not.
class Turn {
 public:
  Turn() = default;
  Turn(Turn&& other) noexcept { *this = std::move(other); }
  Turn& operator=(Turn&& other) noexcept;
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  ~Turn() { Leave(); }

  enum class Outcome {
    kTurn,      // every request before it is done or gone, and the gap is kept
    kTimedOut,  // the deadline came first; it has left the queue
    kNoQueue,   // no queue could be had: wait for the device without one
  };
  // Joins the queue of device `device` in `root` and waits, blocked on the
  // lock of the request before it (no polling interval), until its turn or
  // `deadline`; then until `gap` has passed since the device's last
  // exchange ended (see Gap). Interrupted system calls are retried.
  Outcome Take(const std::string& root, dev_t device, timing::Clock& clock, timing::Deadline deadline,
               timing::Milliseconds gap);

  // Waits only for the gap after the device's last exchange, without a
  // place in the queue: for a request that takes the device at once or not
  // at all. Keeps `device` so that Done records this exchange's end. The
  // gap is kept whatever the wait for a busy device: it is the device's
  // pace, not another request's hold. kNoQueue without a gap.
  Outcome Gap(const std::string& root, dev_t device, timing::Clock& clock, timing::Milliseconds gap);

  // The exchange is over (the device was closed): with a gap, its end is
  // recorded for the next one's; the next in line is woken. A request
  // without a gap records no end: the gap is a device's, set alike for
  // every request to it.
  void Done();

  bool holds() const { return folder_ >= 0; }

 private:
  // The ticket's file: which ticket it waits on, and how it stands.
  enum class Standing : std::uint32_t {
    kWaiting = 0,  // waits, has the device, or died doing either
    kTurn = 1,     // had the device (as files of an earlier build say)
    kDone = 2,     // done with the device
    kGone = 3,     // gave up before its turn
  };
  struct TicketRecord {
    std::uint64_t before = 0;  // 1 + the ticket it waits on; 0 for none
    Standing standing = Standing::kWaiting;
    std::uint32_t unused = 0;
  };

  bool Open(const std::string& root, dev_t device, timing::Milliseconds gap);
  void Leave();
  // The device's state file, opened and locked; -1 when it cannot be had.
  int LockState(timing::Clock& clock, const timing::Deadline& deadline) const;
  void KeepGap(timing::Clock& clock);

  int folder_ = -1;         // the user's queue folder
  std::string state_name_;  // the device's state file in it
  int own_ = -1;            // this request's ticket file, locked; -1 without a ticket
  TicketRecord mine_;
  int before_ = -1;          // the ticket served before it, cleared once this one is done
  std::string before_name_;
  timing::Milliseconds gap_{0};
  bool turn_ = false;  // it had its turn
};

}  // namespace platform::comm_queue
