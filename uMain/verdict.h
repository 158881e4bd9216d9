// What a device's answer means by the settings' patterns, and how long a
// request may have its answer waited for: pure functions of the answer's
// bytes and the request's field, which a fuzzer drives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uMain/catalog.h"

namespace verdict {

struct Verdict {
  // Why the answer says the command failed; empty when it does not.
  std::string failure;
  // The groups of the pattern that decided: the error pattern's when it
  // matched, the expected one's otherwise (none when neither matched);
  // nothing when the rules have no pattern.
  std::optional<std::vector<std::string>> match;
};

// The answer by `rules`: a failure when it matches `error` ("the device
// answered with an error: ..."), and, with `expect`, when it does not
// match that or is empty (no answer within rules.wait). The error pattern
// wins over the expected one; an empty answer is never an error's. The
// answer shows in a reason escaped as the log escapes bytes, cut after
// kShownBytes.
Verdict Check(const catalog::ReplyRules& rules, std::string_view answer);
inline constexpr std::size_t kShownBytes = 80;

// The answer window a request's wait field asks for, in milliseconds: the
// field's decimal digits, cut to `cap` (a number too large for any type is
// cut too). Nothing when the field is not a number of milliseconds: empty,
// signed, spaced, or holding anything but digits.
std::optional<std::int32_t> RequestedWait(std::string_view field, std::int32_t cap);

}  // namespace verdict
