// The record of one request that sent, tried to send, or was refused: one
// line of key=value pairs in a fixed order, as a pure function a fuzzer
// drives. No value can forge a line or a pair: one with a byte outside
// printable ASCII, a blank, a double quote or a backslash is quoted and
// escaped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cgi/outcome.h"

namespace audit {

struct Record {
  std::int64_t unix_ms = 0;  // when the request came, ms since 1970 (UTC)
  std::string_view addr, user, host;  // the client's address, its user, the Host it asked
  std::string_view device, command;   // the names used; empty: none
  std::string_view sent;              // the bytes that went out
  bool bytes = true;                  // show the first kShownBytes of them
  std::size_t answer = 0;             // the answer's byte count
  std::string outcome;                // "sent", "refused: ...", "failed: ..."
  int status = 0;                     // the HTTP status of the answer
  std::int64_t ms = 0;                // how long the request took
};
inline constexpr std::size_t kShownBytes = 64;

// time=... addr=... user=... host=... device=... command=... sent=N
// sent_hex=... answer=N outcome=... status=N ms=N, without a line end.
// sent_hex holds two upper-case hex digits per byte, without blanks, and
// is empty when `bytes` is off.
std::string Line(const Record& record);

// A value as the line holds it: as it is when it is printable ASCII
// without blanks, quotes or backslashes, and not empty; otherwise in
// double quotes, with \" \\ and \xHH (upper-case) for the quote, the
// backslash and every byte outside 0x20-0x7E.
std::string Value(std::string_view text);

// "sent", "refused: <reason>" (the request may not send as it stands, and
// nothing went out) or "failed: <reason>" (it tried, and the line, the
// device's answer or the program failed).
std::string OutcomeText(const cgi::Outcome& outcome);

// RFC 3339 in UTC, to the millisecond: 2026-12-18T09:41:07.123Z.
std::string Rfc3339(std::int64_t unix_ms);

}  // namespace audit
