// The answer's patterns applied, and the request's answer window.
#include "uMain/verdict.h"

#include "platform/runtime/text.h"

namespace verdict {
namespace {

// The cut counts raw bytes before escaping, so the text can run past kShownBytes; the suffix gives
// the uncut size.
std::string Shown(std::string_view answer) {
  std::string shown = platform::EscapeForLog(answer.substr(0, kShownBytes));
  if (answer.size() > kShownBytes) shown += "... (" + std::to_string(answer.size()) + " bytes)";
  return shown;
}

}  // namespace

Verdict Check(const catalog::ReplyRules& rules, std::string_view answer) {
  Verdict verdict;
  if (!rules.expect && !rules.error) return verdict;
  // An engaged but empty list tells callers that patterns were applied and none matched.
  verdict.match.emplace();
  // Silence skips this search, since a pattern able to match empty text would report it as an
  // error.
  if (rules.error && !answer.empty()) {
    if (auto groups = rules.error->Search(answer)) {
      verdict.match = std::move(groups);
      verdict.failure = "the device answered with an error: " + Shown(answer);
      return verdict;
    }
  }
  if (!rules.expect) return verdict;
  if (answer.empty()) {
    verdict.failure = "the device did not answer within " + std::to_string(rules.wait) + " ms";
  } else if (auto groups = rules.expect->Search(answer)) {
    verdict.match = std::move(groups);
  } else {
    verdict.failure = "the device's answer is not the one expected: " + Shown(answer);
  }
  return verdict;
}

std::optional<std::int32_t> RequestedWait(std::string_view field, std::int32_t cap) {
  if (field.empty()) return std::nullopt;
  std::int64_t ms = 0;
  for (const char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    // Growth stops past the cap, so ms cannot overflow, yet later characters are still checked:
    // with cap 5000, "99999" stops at 9999 and yields 5000, while "99999x" yields nothing.
    if (ms <= cap) ms = ms * 10 + (c - '0');
  }
  return ms < cap ? static_cast<std::int32_t>(ms) : cap;
}

}  // namespace verdict
