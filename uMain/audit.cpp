// The audit line.
#include "uMain/audit.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "platform/runtime/text.h"

namespace audit {

std::string Value(std::string_view text) {
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return c > 0x20 && c < 0x7F && c != '"' && c != '\\';
  });
  if (plain) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20 || byte > 0x7E) {
      quoted += "\\x";
      platform::AppendHexByte(quoted, byte, platform::HexLetters::kUpper);
    } else {
      quoted += c;
    }
  }
  return quoted + '"';
}

std::string Rfc3339(std::int64_t unix_ms) {
  const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(unix_ms % 1000));
  return text;
}

std::string OutcomeText(const cgi::Outcome& outcome) {
  switch (outcome.kind) {
    case cgi::OutcomeKind::kSent: return "sent";
    case cgi::OutcomeKind::kRefused:
    case cgi::OutcomeKind::kBadRequest:
    case cgi::OutcomeKind::kNotFound:
    case cgi::OutcomeKind::kNothingToSend: return "refused: " + outcome.reason;
    case cgi::OutcomeKind::kHeld:
    case cgi::OutcomeKind::kLineFailed:
    case cgi::OutcomeKind::kBadAnswer:
    case cgi::OutcomeKind::kServerError: break;
  }
  return "failed: " + outcome.reason;
}

std::string Line(const Record& r) {
  std::string hex;
  if (r.bytes) {
    for (const char c : r.sent.substr(0, kShownBytes)) platform::AppendHexByte(hex, static_cast<unsigned char>(c), platform::HexLetters::kUpper);
  }
  return "time=" + Rfc3339(r.unix_ms) + " addr=" + Value(r.addr) + " user=" + Value(r.user) +
         " host=" + Value(r.host) + " device=" + Value(r.device) + " command=" + Value(r.command) +
         " sent=" + std::to_string(r.sent.size()) + " sent_hex=" + Value(hex) + " answer=" + std::to_string(r.answer) +
         " outcome=" + Value(r.outcome) + " status=" + std::to_string(r.status) + " ms=" + std::to_string(r.ms);
}

}  // namespace audit
