// The real serial layer on termios and Linux ioctls. Internal to the
// platform library: the rest of the program sees only CommApi and RealComm().
// Its calls are spread over the files of this folder, one concern each:
// comm_open.cpp (opening and closing), comm_posix.cpp (configuring, and the
// layer itself), comm_transfer.cpp (writing and reading), comm_wait.cpp
// (the line-event wait). What they share is in comm_port.cpp.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/runtime/timing.h"
#include "platform/serial/comm.h"
#include "platform/serial/posix/comm_events.h"
#include "platform/serial/posix/comm_queue.h"
#include "platform/serial/posix/comm_read.h"
#include "platform/serial/posix/comm_write.h"

namespace platform {

// One open port.
struct PosixPort {
  PosixPort() = default;
  PosixPort(const PosixPort&) = delete;
  PosixPort& operator=(const PosixPort&) = delete;
  ~PosixPort();

  int fd = -1;
  std::string path;
  bool set_exclusive = false;  // this process set TIOCEXCL, so it clears it
  int release_slot = -1;       // its entry in the termination signals' record
  // Its place among the requests that wait for the device, held until the
  // close; none for a request that did not wait.
  comm_queue::Turn turn;
  // The eventfd that wakes an event wait, made by the first wait: a port
  // nobody waits on (every request of the program) never needs one.
  std::atomic<int> wake_fd{-1};
  // The driver said ENOTTY to a modem-line call (a pseudo-terminal, a
  // three-wire adapter): later calls give the same answer without asking.
  std::atomic<bool> no_modem_lines{false};
  bool counters_supported = false;
  COMMTIMEOUTS unused_timeouts{};  // only kept for GetCommTimeouts
  std::optional<DCB> applied;  // the record last applied

  // The event emulation, guarded by `events`. The watcher takes received
  // bytes into `received` (at most `in_queue_limit`) so that it can block
  // until more arrive and can see the event character.
  std::mutex events;
  std::uint32_t mask = 0;
  std::uint64_t mask_generation = 0;
  std::size_t in_queue_limit = 4096;
  std::uint8_t event_char = 0;
  std::deque<unsigned char> received;
  comm_events::ReceiveWatch receive_watch;
  comm_events::LineCounters counters_seen{};     // last look of the event wait
  comm_events::LineCounters counters_cleared{};  // last ClearCommError
  std::atomic<bool> tx_armed{false};             // a write began since the last EV_TXEMPTY

  // One read at a time.
  std::mutex reading;

  // One write at a time. A write is outstanding while it runs and, once it
  // has timed out, until a purge or the close discards what it left queued.
  std::mutex writing;
  std::atomic<bool> write_outstanding{false};
};

class PosixComm final : public CommApi {
 public:
  // `clock` times every wait: opening a held port, writing, reading.
  // `read_io` null: the real system calls, fetched at the first read, so
  // that a process that never reads never touches them.
  explicit PosixComm(timing::Clock& clock = timing::MonotonicClock(),
                     comm_write::LineIo& io = comm_write::SystemLineIo(), comm_read::ReadIo* read_io = nullptr)
      : clock_(clock), io_(io), read_io_(read_io) {}

  PLATFORM_COMM_API_OVERRIDES;

  // Where the queues of requests that wait for a device live
  // (comm_queue.h): /run/lock, or a test's folder.
  void SetQueueRoot(std::string root) { queue_root_ = std::move(root); }

 private:
  std::shared_ptr<PosixPort> Find(CommHandle port) const;

  timing::Clock& clock_;
  comm_write::LineIo& io_;
  comm_read::ReadIo* read_io_;
  std::string queue_root_ = "/run/lock";
  mutable std::mutex table_mutex_;
  std::map<CommHandle, std::shared_ptr<PosixPort>> ports_;
};

// The helpers the files of the layer share, all in comm_port.cpp.
namespace posix_detail {
// Records the reason of a failed call for LastError(); always false.
bool Fail(std::string reason);
// Another process holds the device at `path`: the one failure a later try
// may mend (LastFault() kHeld).
void FailHeld(const std::string& path);
// The reason of errno value `error`.
std::string Reason(int error);
// Whether a file of `mode` and `device` number is a Unix 98
// pseudo-terminal slave (a character device, majors 136 to 143).
bool IsPseudoTerminal(mode_t mode, dev_t device);
// Wakes an event wait on `port` so that it looks at the line again.
void Wake(const PosixPort& port);
// Reads the line's counters; false when the driver keeps none (a
// pseudo-terminal).
bool ReadCounters(int fd, comm_events::LineCounters& counters);
// Bytes waiting in the driver's input queue.
std::size_t DriverWaiting(int fd);
}  // namespace posix_detail

}  // namespace platform
