// The host's sounds. A CGI program on Linux has no speaker: the information
// sound is silent and the error sound leaves one line on standard error,
// which web servers keep in their error log.
#pragma once

#include <string>

namespace platform {

constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONINFORMATION = 0x40;

class Sounds {
 public:
  virtual ~Sounds() = default;
  // `what` says what happened, for hosts that can show it.
  virtual void MessageBeep(unsigned type, const std::string& what) = 0;
};

class StderrSounds final : public Sounds {
 public:
  void MessageBeep(unsigned type, const std::string& what) override;
};

}  // namespace platform
