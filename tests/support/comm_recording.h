// A stand-in for the serial layer in unit tests: keeps every call with its
// arguments and plays back what the test scripted (failures, writes, bytes
// to read, line events). Safe to use from the watcher's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/timing.h"
#include "platform/serial/comm.h"

namespace testsupport {

using platform::CommApi;
using platform::CommFault;
using platform::CommHandle;
using platform::COMMTIMEOUTS;
using platform::COMSTAT;
using platform::DCB;
using platform::ReadEnd;
using platform::WriteEnd;

// How a scripted write goes on the device, in the two steps the real layer
// takes it: the hand-over of what the line takes at once, then the wait for
// the rest within the time-out.
enum class WriteStart { kDone, kPending, kFailed };
enum class WriteWait { kSignalled, kTimeout, kFailed };

class RecordingComm final : public CommApi {
 public:
  static constexpr std::uint32_t kAll = std::numeric_limits<std::uint32_t>::max();

  // How one write goes, step by step: `start`, how the hand-over at once
  // ends, with `started_count` bytes taken (kDone: the write is over;
  // kPending: the rest has to wait); `wait`, how the wait for the rest ends;
  // `result_ok` and `result_count`, whether the write then finished and with
  // how many bytes. WriteFile answers with what the steps come to. kAll
  // stands for the count asked for.
  struct WriteScript {
    WriteStart start = WriteStart::kDone;
    std::uint32_t started_count = kAll;
    WriteWait wait = WriteWait::kSignalled;
    bool result_ok = true;
    std::uint32_t result_count = kAll;
    // Of the bytes taken, how many the line still holds once a write that
    // did not finish ends: ClearCommError reports them until a purge.
    std::uint32_t held = 0;
  };

  // ---- the script ----
  // Every later call of `operation` (e.g. "SetCommState") on the open device
  // fails with `reason`.
  void FailOn(const std::string& operation, const std::string& reason = "");
  // Every later CreateFile fails as for a device another process holds.
  void HoldElsewhere();
  // The next writes go as scripted, in order; the others finish at once. A
  // write that times out stays outstanding, refusing the next, until a purge
  // aborts it or the port closes.
  void ScriptWrite(const WriteScript& script);
  // The next wait reports `occurred` as far as the mask lets it through, and
  // from then on ClearCommError reports `in_queue` waiting bytes.
  void PushEvent(std::uint32_t occurred, std::uint32_t in_queue = 0);
  // The next wait fails.
  void PushWaitFailure();
  // Bytes that come on the line, for reads to take. A read takes them as
  // the real layer does (up to its count, to its end bytes) and leaves the
  // rest for the next read. Reads and writes take no time: a read that the
  // bytes do not complete ends at once, as if its time had run out. A read
  // made to fail (FailOn("ReadFile")) still hands over what it took.
  void PushReceived(const std::string& bytes);
  // What GetCommState and GetCommTimeouts report until something is set.
  void SetDevice(const DCB& state, const COMMTIMEOUTS& timeouts);

  // A clock for the component that uses this layer, whose time moves only
  // by its pauses: they take no time, and each is recorded among the calls
  // ("Pause(10)"), so that a test sees where it came between them.
  platform::timing::Clock& PauseClock() { return pause_clock_; }

  // ---- the record ----
  // Every call in order, e.g. "CreateFile(COM1)" ("CreateFile(COM1, wait
  // 500)" with a wait for a busy port, ", gap 200" with a gap to keep),
  // "SetCommMask(0x41)",
  // "PurgeComm(0xf)", "WriteFile(3)", "EscapeCommFunction(5)". Waits for line
  // events come from the watcher's thread at no fixed point and are only
  // counted (Waits()). A call on a handle that is not open is marked
  // " on a closed handle", and fails.
  std::vector<std::string> Calls() const;
  // What was asked of the open device, whether or not a script made it fail.
  // A write refused because another is still outstanding never reached it.
  std::vector<DCB> StatesWritten() const;
  std::vector<COMMTIMEOUTS> TimeoutsWritten() const;
  std::vector<std::vector<unsigned char>> Writes() const;
  // The time-out of each write, in order ("WriteFile(count)" in Calls()).
  std::vector<std::uint32_t> WriteTimeouts() const;
  // The end rules of each read, in order ("ReadFile(count)" in Calls()).
  std::vector<ReadEnd> ReadEnds() const;
  int Waits() const;
  // Blocks until a wait for line events is under way with nothing left to
  // report, at most `bound`. True when it is.
  bool WaitUntilWaiting(std::chrono::milliseconds bound) const;
  // Blocks until every pushed event has been taken by a wait, at most
  // `bound`. True when they have.
  bool WaitUntilEventsTaken(std::chrono::milliseconds bound) const;

  // ---- the layer ----
  PLATFORM_COMM_API_OVERRIDES;

 private:
  struct Event {
    bool fails;
    std::uint32_t occurred;
    std::uint32_t in_queue;
  };
  static constexpr CommHandle kHandle = 7;
  class RecordingClock final : public platform::timing::Clock {
   public:
    explicit RecordingClock(RecordingComm& comm) : comm_(comm) {}
    platform::timing::TimePoint Now() override;
    void Pause(platform::timing::Milliseconds wait) override;

   private:
    RecordingComm& comm_;
  };

  bool IsOpen(CommHandle port) const { return open_ && port == kHandle; }
  // A copy of part of the record, taken under the lock.
  template <typename Part>
  Part Copy(const Part& part) const {
    std::lock_guard lock(mutex_);
    return part;
  }
  // Records the call; false, with the reason kept, when the handle is not
  // open or the test made `operation` fail.
  bool Record(const std::string& operation, CommHandle port, const std::string& arguments = "");
  // Keeps `reason` and `fault` for LastError() and LastFault() of the
  // calling thread; always false.
  bool Fail(std::string reason, CommFault fault = CommFault::kOther);
  // A Get call of a record: records it and hands over what the device holds.
  template <typename Held>
  bool Report(const char* operation, CommHandle port, const Held& held, Held& out);
  // A Set call of a record: records it and what was asked of the open
  // device, and the device keeps it unless `unfit` says why it refuses.
  template <typename Held>
  bool Keep(const char* operation, CommHandle port, const Held& given, std::vector<Held>& written, Held& held,
            const std::optional<std::string>& unfit);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, std::string> failing_;
  std::deque<WriteScript> write_scripts_;
  bool write_outstanding_ = false;
  std::deque<Event> events_;
  DCB device_state_{9600, 1, 2048, 512, 8, platform::NOPARITY, platform::ONESTOPBIT, 17, 19, 0, 26, 0};
  COMMTIMEOUTS device_timeouts_{};
  bool open_ = false;
  std::string path_;  // the device path of the open port
  std::uint32_t mask_ = 0;
  std::uint64_t mask_generation_ = 0;
  std::uint32_t in_queue_ = 0;
  std::uint32_t out_queue_ = 0;
  bool waiting_ = false;
  int waits_ = 0;
  std::map<std::thread::id, std::pair<std::string, CommFault>> last_errors_;
  bool held_elsewhere_ = false;
  std::vector<std::string> calls_;
  std::vector<DCB> states_written_;
  std::vector<COMMTIMEOUTS> timeouts_written_;
  std::vector<std::vector<unsigned char>> writes_;
  std::vector<std::uint32_t> write_timeouts_;
  std::string received_;
  std::vector<ReadEnd> read_ends_;
  platform::timing::TimePoint now_{};  // the pause clock's
  RecordingClock pause_clock_{*this};
};

}  // namespace testsupport
