// The recording serial layer: the record, the script, and the answers the
// real layer would give.
#include "tests/support/comm_recording.h"

#include <algorithm>
#include <cstdio>

#include "platform/serial/read_end.h"

namespace testsupport {

using namespace platform;

namespace {

// Gives the form the call log uses, such as 0x5 in PurgeComm(0x5). The longest result, 0xffffffff,
// takes 11 characters with its terminator and fits.
std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

// kAll stands for the whole count asked for, so one script suits writes of different lengths;
// another value is passed on as it is.
std::uint32_t Counted(std::uint32_t scripted, std::uint32_t asked) {
  return scripted == RecordingComm::kAll ? asked : scripted;
}

// Why no line can take `state`, in the real layer's words; nothing when one
// can. What a particular line cannot take is the script's to say.
std::optional<std::string> Unfit(const DCB& state) {
  // The checks run in this order and the first that fails gives the reason, so a state with
  // several faults reports one.
  if (state.BaudRate == 0) return "bit rate 0 is not possible";
  if (state.ByteSize < 5 || state.ByteSize > 8) return std::to_string(state.ByteSize) + " data bits are not possible";
  if (state.Parity > SPACEPARITY) return "parity " + std::to_string(state.Parity) + " is not known";
  if (state.StopBits > TWOSTOPBITS) return "stop bits " + std::to_string(state.StopBits) + " are not known";
  if (state.StopBits == ONE5STOPBITS && state.ByteSize != 5) return "1.5 stop bits need 5 data bits";
  if (DtrControl(state.Flags) > DTR_CONTROL_HANDSHAKE) {
    return "DTR control " + std::to_string(DtrControl(state.Flags)) + " is not known";
  }
  // Equal characters matter only when software flow control is on in at least one direction; with
  // both flags off they are accepted.
  if ((state.Flags & (dcbflag::fOutX | dcbflag::fInX)) && state.XonChar == state.XoffChar) {
    return "the start and stop characters are both " + std::to_string(state.XonChar);
  }
  return std::nullopt;
}

}  // namespace

// The name must be the one handed to Record, such as "PurgeComm", and nothing in these methods
// removes it again, so later calls fail as well. WaitCommEvent does not go through Record; its
// failures are queued with PushWaitFailure.
void RecordingComm::FailOn(const std::string& operation, const std::string& reason) {
  std::lock_guard lock(mutex_);
  failing_[operation] = reason.empty() ? operation + " failed" : reason;
}

void RecordingComm::HoldElsewhere() {
  std::lock_guard lock(mutex_);
  held_elsewhere_ = true;
}

void RecordingComm::ScriptWrite(const WriteScript& script) {
  std::lock_guard lock(mutex_);
  write_scripts_.push_back(script);
}

// in_queue becomes the count ClearCommError reports, but only once a wait has taken this event.
void RecordingComm::PushEvent(std::uint32_t occurred, std::uint32_t in_queue) {
  std::lock_guard lock(mutex_);
  events_.push_back({false, occurred, in_queue});
  changed_.notify_all();
}

// Shares the queue with the events, so the failure comes in its turn, after those pushed earlier.
void RecordingComm::PushWaitFailure() {
  std::lock_guard lock(mutex_);
  events_.push_back({true, 0, 0});
  changed_.notify_all();
}

// Wakes no waiter: the bytes lie ready for ReadFile, and a test that wants them noticed also
// pushes an event.
void RecordingComm::PushReceived(const std::string& bytes) {
  std::lock_guard lock(mutex_);
  received_ += bytes;
}

// Sets what the Get calls will report, without an entry among the states and time-outs written.
void RecordingComm::SetDevice(const DCB& state, const COMMTIMEOUTS& timeouts) {
  std::lock_guard lock(mutex_);
  device_state_ = state;
  device_timeouts_ = timeouts;
}

timing::TimePoint RecordingComm::RecordingClock::Now() {
  std::lock_guard lock(comm_.mutex_);
  return comm_.now_;
}

// Returns at once: a wait of 10 is logged as Pause(10) in line with the port's calls, and now_
// moves on by 10 ms.
void RecordingComm::RecordingClock::Pause(timing::Milliseconds wait) {
  std::lock_guard lock(comm_.mutex_);
  comm_.calls_.push_back("Pause(" + std::to_string(wait.count()) + ")");
  comm_.now_ += wait;
}

std::vector<std::string> RecordingComm::Calls() const { return Copy(calls_); }
std::vector<DCB> RecordingComm::StatesWritten() const { return Copy(states_written_); }
std::vector<COMMTIMEOUTS> RecordingComm::TimeoutsWritten() const { return Copy(timeouts_written_); }
std::vector<std::vector<unsigned char>> RecordingComm::Writes() const { return Copy(writes_); }
std::vector<std::uint32_t> RecordingComm::WriteTimeouts() const { return Copy(write_timeouts_); }
std::vector<ReadEnd> RecordingComm::ReadEnds() const { return Copy(read_ends_); }
int RecordingComm::Waits() const { return Copy(waits_); }

bool RecordingComm::WaitUntilWaiting(std::chrono::milliseconds bound) const {
  std::unique_lock lock(mutex_);
  // Both conditions are needed. After a push, waiting_ stays true until the waiting thread gets
  // the lock back, and the queue that is not empty shows that it still has work.
  return changed_.wait_for(lock, bound, [this] { return waiting_ && events_.empty(); });
}

// True means that the events have left the queue, not that the waiting thread has finished acting
// on them.
bool RecordingComm::WaitUntilEventsTaken(std::chrono::milliseconds bound) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [this] { return events_.empty(); });
}

// Returns false so that a caller can report and leave in one statement. The reason is kept per
// thread, so a failing wait on one thread does not overwrite the reason another is about to read.
// The caller holds mutex_.
bool RecordingComm::Fail(std::string reason, CommFault fault) {
  last_errors_[std::this_thread::get_id()] = {std::move(reason), fault};
  return false;
}

// The common entry of the port calls; the caller holds mutex_. The call is logged before its
// outcome is decided, so refused calls show as well, for example "WriteFile(3) on a closed
// handle". A closed handle takes precedence over a failure set with FailOn.
bool RecordingComm::Record(const std::string& operation, CommHandle port, const std::string& arguments) {
  std::string call = operation;
  if (!arguments.empty()) call += "(" + arguments + ")";
  const bool closed = operation != "CreateFile" && !IsOpen(port);
  if (closed) call += " on a closed handle";
  calls_.push_back(call);
  if (closed) return Fail("no port is open as handle " + std::to_string(port));
  const auto failing = failing_.find(operation);
  return failing == failing_.end() || Fail(failing->second);
}

CommHandle RecordingComm::CreateFile(const std::string& portname, std::uint32_t busy_wait_ms, std::uint32_t gap_ms) {
  std::lock_guard lock(mutex_);
  const bool held = open_ || held_elsewhere_;
  // Waits of zero are left out of the log: 500 and 20 give ", wait 500, gap 20" after the port
  // name, two zeros just the name.
  const std::string wait = (busy_wait_ms == 0 ? "" : ", wait " + std::to_string(busy_wait_ms)) +
                           (gap_ms == 0 ? "" : ", gap " + std::to_string(gap_ms));
  if (!Record("CreateFile", kHandle, portname + wait)) return INVALID_HANDLE_VALUE;
  // One device, whatever the name: the real layer's lock refuses a second
  // open of a port this process holds.
  if (held) {
    Fail(CommDevicePath(portname) + " is held by another process", CommFault::kHeld);
    return INVALID_HANDLE_VALUE;
  }
  open_ = true;
  path_ = CommDevicePath(portname);
  // A newly opened port has no events asked for, so WaitCommEvent fails until SetCommMask is
  // called. The device's state and time-outs are kept from before.
  mask_ = 0;
  return kHandle;
}

bool RecordingComm::SetupComm(CommHandle port, std::uint32_t in_queue, std::uint32_t out_queue) {
  std::lock_guard lock(mutex_);
  return Record("SetupComm", port, std::to_string(in_queue) + "," + std::to_string(out_queue));
}

template <typename Held>
bool RecordingComm::Report(const char* operation, CommHandle port, const Held& held, Held& out) {
  std::lock_guard lock(mutex_);
  if (!Record(operation, port)) return false;
  out = held;
  return true;
}

template <typename Held>
bool RecordingComm::Keep(const char* operation, CommHandle port, const Held& given, std::vector<Held>& written,
                         Held& held, const std::optional<std::string>& unfit) {
  std::lock_guard lock(mutex_);
  // Noted before the outcome is known, so a test sees settings that were then refused; on a closed
  // handle they are not noted.
  if (IsOpen(port)) written.push_back(given);
  if (!Record(operation, port)) return false;
  if (unfit) return Fail(path_ + " refused the settings: " + *unfit);
  // Reached only on success, so after a refusal the Get calls still report the earlier settings.
  held = given;
  return true;
}

bool RecordingComm::GetCommState(CommHandle port, DCB& state) {
  return Report("GetCommState", port, device_state_, state);
}

bool RecordingComm::SetCommState(CommHandle port, const DCB& state) {
  return Keep("SetCommState", port, state, states_written_, device_state_, Unfit(state));
}

bool RecordingComm::GetCommTimeouts(CommHandle port, COMMTIMEOUTS& timeouts) {
  return Report("GetCommTimeouts", port, device_timeouts_, timeouts);
}

bool RecordingComm::SetCommTimeouts(CommHandle port, const COMMTIMEOUTS& timeouts) {
  return Keep("SetCommTimeouts", port, timeouts, timeouts_written_, device_timeouts_, std::nullopt);
}

bool RecordingComm::SetCommMask(CommHandle port, std::uint32_t mask) {
  std::lock_guard lock(mutex_);
  if (!Record("SetCommMask", port, Hex(mask))) return false;
  mask_ = mask;
  // The generation rises even when the mask is the same as before, so setting it again also ends a
  // wait in progress.
  ++mask_generation_;
  changed_.notify_all();
  return true;
}

bool RecordingComm::PurgeComm(CommHandle port, std::uint32_t flags) {
  std::lock_guard lock(mutex_);
  if (!Record("PurgeComm", port, Hex(flags))) return false;
  // Only the transmit flags end an outstanding write and empty the output queue; received bytes
  // stay whatever the flags.
  if (flags & (PURGE_TXABORT | PURGE_TXCLEAR)) {
    write_outstanding_ = false;
    out_queue_ = 0;
  }
  return true;
}

// Counted in waits_ instead of being logged, so Calls() does not show it. Blocks until an event
// the mask asks for, a scripted failure, or a change of mask; the last returns true with occurred
// at 0.
bool RecordingComm::WaitCommEvent(CommHandle port, std::uint32_t& occurred) {
  occurred = 0;
  std::unique_lock lock(mutex_);
  ++waits_;
  if (!IsOpen(port)) return Fail("no port is open as handle " + std::to_string(port));
  if (mask_ == 0) return Fail("no line events are asked for on " + path_);
  // Read under the same lock as the mask check, so a change made while this thread sleeps is seen
  // as a different number.
  const std::uint64_t generation = mask_generation_;
  for (;;) {
    // A changed mask, or a close, ends the wait empty.
    if (mask_generation_ != generation) return true;
    if (events_.empty()) {
      waiting_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return mask_generation_ != generation || !events_.empty(); });
      waiting_ = false;
      // Goes back to the top so that the generation is checked before the queue: if both changed,
      // the wait ends empty and the event stays for the next one.
      continue;
    }
    const Event event = events_.front();
    events_.pop_front();
    changed_.notify_all();
    if (event.fails) return Fail("the wait failed");
    in_queue_ = event.in_queue;
    // An event outside the mask is used up without ending the wait: 0x8 under mask 0x1 leaves 0,
    // and the loop goes on. Its in_queue count has been taken over all the same.
    occurred = event.occurred & mask_;
    if (occurred) return true;
  }
}

bool RecordingComm::ClearCommError(CommHandle port, std::uint32_t& errors, COMSTAT& status) {
  std::lock_guard lock(mutex_);
  errors = 0;
  status = {};
  if (!Record("ClearCommError", port)) return false;
  // This is the count given with the last event taken, not the length of received_, so a read does
  // not lower it.
  status.cbInQue = in_queue_;
  status.cbOutQue = out_queue_;
  return true;
}

// Plays one script through up to three stages: the start, the wait, and the result. A stage that
// ends the write leaves the later fields unused. Failed and timed-out scripts leave the write
// outstanding, and further writes are refused until a transmit purge or a close.
WriteEnd RecordingComm::WriteFile(CommHandle port, const unsigned char* bytes, std::uint32_t count,
                                  std::uint32_t timeout_ms, std::uint32_t& written) {
  std::lock_guard lock(mutex_);
  written = 0;
  // Stored ahead of Record, so a write made to fail with FailOn still shows its bytes, while one
  // refused for a closed port or an outstanding write shows only in the call log.
  if (IsOpen(port) && !write_outstanding_) {
    writes_.emplace_back(bytes, bytes + count);
    write_timeouts_.push_back(timeout_ms);
  }
  // A failure set with FailOn leaves here, before a script is taken, so the queued script waits
  // for the next write.
  if (!Record("WriteFile", port, std::to_string(count))) return WriteEnd::kFailed;
  if (write_outstanding_) {
    Fail("a write to " + path_ + " is still outstanding");
    return WriteEnd::kFailed;
  }
  // With no script queued the defaults apply, and the write is done at once in full.
  WriteScript script;
  if (!write_scripts_.empty()) {
    script = write_scripts_.front();
    write_scripts_.pop_front();
  }
  switch (script.start) {
    case WriteStart::kFailed:
      write_outstanding_ = true;
      Fail("the write was refused");
      return WriteEnd::kFailed;
    case WriteStart::kDone:
      written = Counted(script.started_count, count);
      return WriteEnd::kDone;
    case WriteStart::kPending:
      break;
  }
  switch (script.wait) {
    case WriteWait::kTimeout:
      written = Counted(script.started_count, count);
      // With 2 bytes taken and 1 held, written is 2 and the queue reports 1; the sender has to
      // subtract to learn that 1 went out.
      out_queue_ = std::min(script.held, written);
      write_outstanding_ = true;
      Fail("write to " + path_ + " timed out after " + std::to_string(timeout_ms) + " ms");
      return WriteEnd::kTimedOut;
    case WriteWait::kFailed:
      written = Counted(script.started_count, count);
      out_queue_ = std::min(script.held, written);
      write_outstanding_ = true;
      Fail("the wait for the write failed");
      return WriteEnd::kFailed;
    case WriteWait::kSignalled:
      break;
  }
  // written is still 0 on this path, whatever started_count says.
  if (!script.result_ok) {
    write_outstanding_ = true;
    Fail("the write failed");
    return WriteEnd::kFailed;
  }
  // A result of 2 for 3 bytes is still kDone, so the caller must compare the counts to notice a
  // short write.
  written = Counted(script.result_count, count);
  return WriteEnd::kDone;
}

// Does not wait: with nothing received it reports 0 bytes. What Take chooses is handed over even
// when Record fails, so a read that returns false can still deliver bytes.
bool RecordingComm::ReadFile(CommHandle port, unsigned char* bytes, std::uint32_t count, std::uint32_t& read,
                             const ReadEnd& end) {
  std::lock_guard lock(mutex_);
  read_ends_.push_back(end);
  const bool ok = Record("ReadFile", port, std::to_string(count));
  const platform::read_end::Taken taken = platform::read_end::Take({}, received_, end.EndBytes, count);
  std::copy_n(received_.begin(), taken.bytes, bytes);
  received_.erase(0, taken.bytes);
  read = static_cast<std::uint32_t>(taken.bytes);
  return ok;
}

bool RecordingComm::EscapeCommFunction(CommHandle port, std::uint32_t function) {
  std::lock_guard lock(mutex_);
  if (!Record("EscapeCommFunction", port, std::to_string(function))) return false;
  // The range test relies on the four line functions having consecutive values, from SETRTS to
  // CLRDTR.
  if (function >= SETRTS && function <= CLRDTR) return true;
  return Fail("line function " + std::to_string(function) + " is not known");
}

// Like the real layer, a close that fails still gives the handle up: Linux
// frees a descriptor even when close() reports an error.
bool RecordingComm::CloseHandle(CommHandle port) {
  std::lock_guard lock(mutex_);
  const bool was_open = IsOpen(port);
  // Has to come before open_ is cleared, or the log would show this close as made on a closed
  // handle.
  const bool closed = Record("CloseHandle", port);
  if (!was_open) return false;
  open_ = false;
  write_outstanding_ = false;
  out_queue_ = 0;
  mask_ = 0;
  // Releases a thread blocked in WaitCommEvent, which then returns true with no event.
  ++mask_generation_;
  changed_.notify_all();
  return closed;
}

// Gives the calling thread's own last reason, or an empty text if it has had none. A later success
// does not clear it, so it tells something only right after a failed call.
std::string RecordingComm::LastError() const {
  std::lock_guard lock(mutex_);
  const auto it = last_errors_.find(std::this_thread::get_id());
  return it == last_errors_.end() ? "" : it->second.first;
}

CommFault RecordingComm::LastFault() const {
  std::lock_guard lock(mutex_);
  const auto it = last_errors_.find(std::this_thread::get_id());
  return it == last_errors_.end() ? CommFault::kOther : it->second.second;
}

}  // namespace testsupport
