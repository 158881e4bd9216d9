// The error log. The component was written to report through the system's
// message beeps, MessageBeep(type); on Linux a CGI program has no speaker,
// and what an operator needs is the web server's error log. So the
// information beep is silent and the error beep leaves one line, with what
// happened, on standard error, which web servers keep in that log.
#pragma once

#include <string>

namespace platform {

constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONINFORMATION = 0x40;

class ErrorLog {
 public:
  virtual ~ErrorLog() = default;
  // `what` says what happened, for logs that keep it.
  virtual void MessageBeep(unsigned type, const std::string& what) = 0;
};

// "corvane: <what>" on standard error for MB_ICONERROR; nothing for others.
class StderrLog final : public ErrorLog {
 public:
  void MessageBeep(unsigned type, const std::string& what) override;
};

}  // namespace platform
