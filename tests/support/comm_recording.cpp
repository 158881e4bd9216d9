// The recording serial device: every call kept, scripted results played back.
#include "tests/support/comm_recording.h"

#include <cstdio>

namespace testsupport {

using namespace platform;

namespace {

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

std::uint32_t Counted(std::uint32_t scripted, std::uint32_t asked) {
  return scripted == RecordingComm::kAll ? asked : scripted;
}

}  // namespace

void RecordingComm::FailOn(const std::string& operation, const std::string& reason) {
  std::lock_guard lock(mutex_);
  failing_[operation] = reason.empty() ? operation + " failed" : reason;
}

void RecordingComm::ScriptWrite(const WriteScript& script) {
  std::lock_guard lock(mutex_);
  write_scripts_.push_back(script);
}

void RecordingComm::PushEvent(std::uint32_t occurred, std::uint32_t in_queue) {
  std::lock_guard lock(mutex_);
  events_.push_back({false, occurred, in_queue});
  changed_.notify_all();
}

void RecordingComm::PushWaitFailure() {
  std::lock_guard lock(mutex_);
  events_.push_back({true, 0, 0});
  changed_.notify_all();
}

void RecordingComm::SetDevice(const DCB& state, const COMMTIMEOUTS& timeouts) {
  std::lock_guard lock(mutex_);
  device_state_ = state;
  device_timeouts_ = timeouts;
}

std::vector<std::string> RecordingComm::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<DCB> RecordingComm::StatesWritten() const {
  std::lock_guard lock(mutex_);
  return states_written_;
}

std::vector<COMMTIMEOUTS> RecordingComm::TimeoutsWritten() const {
  std::lock_guard lock(mutex_);
  return timeouts_written_;
}

std::vector<std::vector<unsigned char>> RecordingComm::Writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

int RecordingComm::Waits() const {
  std::lock_guard lock(mutex_);
  return waits_;
}

bool RecordingComm::WaitUntilWaiting(std::chrono::milliseconds bound) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [this] { return waiting_ && events_.empty(); });
}

bool RecordingComm::WaitUntilEventsTaken(std::chrono::milliseconds bound) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [this] { return events_.empty(); });
}

bool RecordingComm::Record(const std::string& operation, CommHandle port, const std::string& arguments) {
  std::string call = operation;
  if (!arguments.empty()) call += "(" + arguments + ")";
  if (operation != "CreateFile" && (port != kHandle || !open_)) call += " on a closed handle";
  calls_.push_back(call);
  const auto failing = failing_.find(operation);
  if (failing == failing_.end()) return true;
  last_error_ = failing->second;
  return false;
}

CommHandle RecordingComm::CreateFile(const std::string& portname, std::uint32_t busy_wait_ms) {
  std::lock_guard lock(mutex_);
  const std::string wait = busy_wait_ms == 0 ? "" : ", wait " + std::to_string(busy_wait_ms);
  if (!Record("CreateFile", kHandle, portname + wait)) return INVALID_HANDLE_VALUE;
  open_ = true;
  mask_ = 0;
  return kHandle;
}

bool RecordingComm::SetupComm(CommHandle port, std::uint32_t in_queue, std::uint32_t out_queue) {
  std::lock_guard lock(mutex_);
  return Record("SetupComm", port, std::to_string(in_queue) + "," + std::to_string(out_queue));
}

bool RecordingComm::GetCommState(CommHandle port, DCB& state) {
  std::lock_guard lock(mutex_);
  if (!Record("GetCommState", port)) return false;
  state = device_state_;
  return true;
}

bool RecordingComm::SetCommState(CommHandle port, const DCB& state) {
  std::lock_guard lock(mutex_);
  states_written_.push_back(state);
  if (!Record("SetCommState", port)) return false;
  device_state_ = state;
  return true;
}

bool RecordingComm::GetCommTimeouts(CommHandle port, COMMTIMEOUTS& timeouts) {
  std::lock_guard lock(mutex_);
  if (!Record("GetCommTimeouts", port)) return false;
  timeouts = device_timeouts_;
  return true;
}

bool RecordingComm::SetCommTimeouts(CommHandle port, const COMMTIMEOUTS& timeouts) {
  std::lock_guard lock(mutex_);
  timeouts_written_.push_back(timeouts);
  if (!Record("SetCommTimeouts", port)) return false;
  device_timeouts_ = timeouts;
  return true;
}

bool RecordingComm::SetCommMask(CommHandle port, std::uint32_t mask) {
  std::lock_guard lock(mutex_);
  if (!Record("SetCommMask", port, Hex(mask))) return false;
  mask_ = mask;
  ++mask_generation_;
  changed_.notify_all();
  return true;
}

bool RecordingComm::PurgeComm(CommHandle port, std::uint32_t flags) {
  std::lock_guard lock(mutex_);
  return Record("PurgeComm", port, Hex(flags));
}

bool RecordingComm::WaitOver(std::uint64_t generation) const {
  return !open_ || mask_generation_ != generation;
}

bool RecordingComm::WaitCommEvent(CommHandle port, std::uint32_t& occurred) {
  occurred = 0;
  std::unique_lock lock(mutex_);
  ++waits_;
  if (port != kHandle || !open_ || mask_ == 0) {
    last_error_ = "no wait is possible";
    return false;
  }
  const std::uint64_t generation = mask_generation_;
  for (;;) {
    if (WaitOver(generation)) return open_;  // a changed mask ends the wait empty
    if (events_.empty()) {
      waiting_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return WaitOver(generation) || !events_.empty(); });
      waiting_ = false;
      continue;
    }
    const Event event = events_.front();
    events_.pop_front();
    changed_.notify_all();
    if (event.fails) {
      last_error_ = "the wait failed";
      return false;
    }
    in_queue_ = event.in_queue;
    occurred = event.occurred & mask_;
    if (occurred) return true;
  }
}

bool RecordingComm::ClearCommError(CommHandle port, std::uint32_t& errors, COMSTAT& status) {
  std::lock_guard lock(mutex_);
  errors = 0;
  status = {};
  if (!Record("ClearCommError", port)) return false;
  status.cbInQue = in_queue_;
  return true;
}

WriteStart RecordingComm::WriteFile(CommHandle port, const unsigned char* bytes, std::uint32_t count,
                                    std::uint32_t& written) {
  std::lock_guard lock(mutex_);
  written = 0;
  writes_.emplace_back(bytes, bytes + count);
  if (!Record("WriteFile", port, std::to_string(count))) return WriteStart::kFailed;
  current_write_ = WriteScript{};
  if (!write_scripts_.empty()) {
    current_write_ = write_scripts_.front();
    write_scripts_.pop_front();
  }
  current_count_ = count;
  if (current_write_.start == WriteStart::kFailed) last_error_ = "the write was refused";
  if (current_write_.start == WriteStart::kDone) written = Counted(current_write_.started_count, count);
  return current_write_.start;
}

WriteWait RecordingComm::WaitForWrite(CommHandle port, std::uint32_t timeout_ms) {
  std::lock_guard lock(mutex_);
  if (!Record("WaitForWrite", port, std::to_string(timeout_ms))) return WriteWait::kFailed;
  if (current_write_.wait == WriteWait::kFailed) last_error_ = "the wait for the write failed";
  return current_write_.wait;
}

bool RecordingComm::GetOverlappedResult(CommHandle port, std::uint32_t& written) {
  std::lock_guard lock(mutex_);
  written = 0;
  if (!Record("GetOverlappedResult", port)) return false;
  if (!current_write_.result_ok) {
    last_error_ = "the write failed";
    return false;
  }
  written = Counted(current_write_.result_count, current_count_);
  return true;
}

bool RecordingComm::EscapeCommFunction(CommHandle port, std::uint32_t function) {
  std::lock_guard lock(mutex_);
  return Record("EscapeCommFunction", port, std::to_string(function));
}

bool RecordingComm::CloseHandle(CommHandle port) {
  std::lock_guard lock(mutex_);
  if (!Record("CloseHandle", port)) return false;
  open_ = false;
  changed_.notify_all();
  return true;
}

std::string RecordingComm::LastError() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}

}  // namespace testsupport
