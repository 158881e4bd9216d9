// Where the record of every send goes: appended to a file, or to the
// system log. A record that cannot be written never stops or delays a
// send: the writer says why, and the caller leaves one line in the error
// log.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

class AuditLog {
 public:
  virtual ~AuditLog() = default;
  // Appends `line` (one line, without its end) to `target`: kSyslog for
  // the system log, as facility user with the ident "corvane" (the
  // message without a time stamp: the log stamps it); otherwise an
  // absolute path, opened for appending, created 0640 where it is not,
  // and written in one call, so that records of processes writing at once
  // never mix. Never waits for a reader. Why it was not written, or
  // nothing.
  virtual std::optional<std::string> Append(const std::string& target, std::string_view line) = 0;
};

inline constexpr std::string_view kSyslog = "syslog";

// The real one. `socket` is where the system log listens (a datagram
// socket; the journal's on Debian).
class SystemAuditLog final : public AuditLog {
 public:
  explicit SystemAuditLog(std::string socket = "/dev/log") : socket_(std::move(socket)) {}
  std::optional<std::string> Append(const std::string& target, std::string_view line) override;

 private:
  std::string socket_;
};

// The process's own, for a host that names none.
AuditLog& ProcessAuditLog();

}  // namespace platform
