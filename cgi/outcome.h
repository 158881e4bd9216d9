// What became of one request's command, whichever way it is answered: the
// template page fills its markers from it, and a program that asked for
// JSON gets it as one object under a true HTTP status. A new fact about a
// send is added here once, and both answers can say it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cgi {

// The status words: what the page's status marker and the JSON answer's
// "status" say.
inline constexpr std::string_view kSentWord = "Send Com Success";
inline constexpr std::string_view kFailedWord = "COM Port Error";

enum class OutcomeKind {
  kSent,           // every byte of the command went out
  kNothingToSend,  // an empty command: no port was opened
  kBadRequest,     // a form that cannot be read (a malformed escape)
  kRefused,        // sent on behalf of a page from elsewhere
  kHeld,           // another process held the port, after any wait for it
  kLineFailed,     // any other failure of the port or the line
  kBadAnswer,      // sent, but the answer says it failed: it matched the error pattern,
                   // or not the expected one, or none came where one was expected
  kServerError,    // the settings file, or anything else of the program's own
  kNotFound,       // a device or a command the settings do not declare
};

// One step of a sequence that was sent: its command, and what became of it
// as the outcome's own fields say it.
struct StepOutcome {
  std::string command;
  bool ok = false;
  std::string reason;
  std::string sent;
  std::string answer;
  std::optional<std::vector<std::string>> match;
};

struct Outcome {
  OutcomeKind kind = OutcomeKind::kServerError;
  // The error log's text (after "corvane: "): why the command did not go
  // out, or, when it did, why the device's answer could not be read.
  std::string reason;
  // The device the port name opens and its line settings; empty when the
  // settings were never read.
  std::string port;
  // The bytes that went out, and the device's answer, as they are.
  std::string sent;
  std::string answer;
  // For a site that declares devices or commands, or a request that names
  // one: the answer names the device and the command used (empty: none),
  // and a sequence's steps, each step sent.
  bool named = false;
  std::string device;
  std::string command;
  std::vector<StepOutcome> steps;
  // For a site whose settings check answers against patterns: the answer
  // says what the checks found (`checked`), and `match` holds the groups
  // of the pattern that decided (the error pattern's when it matched, the
  // expected one's otherwise): none when neither matched, and nothing at
  // all when no pattern applied.
  bool checked = false;
  std::optional<std::vector<std::string>> match;

  bool ok() const { return kind == OutcomeKind::kSent; }
  std::string_view status() const { return ok() ? kSentWord : kFailedWord; }
};

}  // namespace cgi
