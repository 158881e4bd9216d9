// The audit line.
#include "uMain/audit.h"

#include <algorithm>
#include <chrono>

#include "platform/runtime/text.h"

namespace audit {

// Builds the pieces of an audit line, which Line joins in a fixed order. Line passes each text
// field through Value, so a blank or quote inside a field can't end its pair early, while numbers
// and the time go in bare. An empty text becomes "" rather than nothing after the equals sign.
std::string Value(std::string_view text) {
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return c > 0x20 && c < 0x7F && c != '"' && c != '\\';
  });
  if (plain) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    // Unsigned, so that bytes from 0x80 up compare as above 0x7E even where char is signed. A
    // blank forces the quotes but is not escaped inside them.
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
  // By the calendar's arithmetic alone: the C library's gmtime_r reads the
  // machine's time zone file first, which cost a request more than the
  // record's own write.
  using namespace std::chrono;
  const sys_time<milliseconds> at{milliseconds(unix_ms)};
  // floor, not a cast that truncates toward zero, keeps the time of day non-negative before 1970:
  // -1 ms gives 1969-12-31T23:59:59.999Z.
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> time{at - day};
  std::string text;
  // Pads with zeros on the left, so 7 in width 3 gives 007; a longer number is written whole.
  const auto digits = [&text](long value, int width, char after) {
    std::string number = std::to_string(value);
    text.append(static_cast<std::size_t>(std::max(0, width - static_cast<int>(number.size()))), '0') += number;
    if (after) text += after;
  };
  digits(static_cast<int>(date.year()), 4, '-');
  digits(static_cast<unsigned>(date.month()), 2, '-');
  digits(static_cast<unsigned>(date.day()), 2, 'T');
  digits(time.hours().count(), 2, ':');
  digits(time.minutes().count(), 2, ':');
  digits(time.seconds().count(), 2, '.');
  digits(time.subseconds().count(), 3, 'Z');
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
  // Reached by the kinds that break above, and by a kind the switch does not list.
  return "failed: " + outcome.reason;
}

std::string Line(const Record& r) {
  std::string hex;
  if (r.bytes) {
    // Cuts only what is shown: for 100 bytes sent, sent_hex has 128 digits while sent= still says
    // 100.
    for (const char c : r.sent.substr(0, kShownBytes)) platform::AppendHexByte(hex, static_cast<unsigned char>(c), platform::HexLetters::kUpper);
  }
  return "time=" + Rfc3339(r.unix_ms) + " addr=" + Value(r.addr) + " user=" + Value(r.user) +
         " host=" + Value(r.host) + " device=" + Value(r.device) + " command=" + Value(r.command) +
         " sent=" + std::to_string(r.sent.size()) + " sent_hex=" + Value(hex) + " answer=" + std::to_string(r.answer) +
         " outcome=" + Value(r.outcome) + " status=" + std::to_string(r.status) + " ms=" + std::to_string(r.ms);
}

}  // namespace audit
