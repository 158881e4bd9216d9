// Text for a JSON answer: string literals built from bytes of any kind.
#pragma once

#include <string>
#include <string_view>

#include "cgi/outcome.h"

namespace cgi {

// `utf8` as a JSON string literal, quotes included. The double quote and the
// backslash are escaped; of the control characters U+0000-U+001F, backspace,
// form feed, LF, CR and tab take their short forms (\b \f \n \r \t) and the
// others \u00XX with lower-case hex digits. Everything else, U+007F and "/"
// included, is copied as it is.
// Precondition: `utf8` is valid UTF-8 (plain ASCII is); otherwise the result
// is not valid UTF-8 either.
std::string JsonString(std::string_view utf8);

// `bytes` decoded as UTF-8 the way browsers do (the WHATWG Encoding
// standard's decoder): valid sequences are copied, and every maximal subpart
// of an ill-formed sequence becomes one U+FFFD (EF BF BD). So overlong
// forms, surrogates, code points above U+10FFFF, stray continuation bytes
// and a sequence cut short at the end are all replaced. The result is always
// valid UTF-8, and equals `bytes` when `bytes` is valid UTF-8.
std::string DecodeUtf8Lossy(std::string_view bytes);

// JsonString(DecodeUtf8Lossy(bytes)): a valid JSON string literal in valid
// UTF-8 from any bytes at all.
std::string JsonText(std::string_view bytes);

// A text of this system's own that may hold its Japanese messages (a
// reason) as a JSON string literal in valid UTF-8: kept as it is when it is
// UTF-8, as Linux paths and messages are; otherwise read as the code page of
// the program's own messages and settings files (Shift-JIS,
// platform::CodePageToUtf8), every byte that is no character there made
// visible as U+FFFD. A text that is only a path goes through JsonText.
std::string JsonSystemText(std::string_view bytes);

// The outcome as the JSON answer's one object, its seven keys in this order
// and no blank between tokens:
//   {"ok":true,"status":"Send Com Success","reason":"","port":"/dev/ttyUSB0
//   9600 8N1","sent":"02 48 0D","answer":"4F 4B 0D 0A","answer_text":"OK\r\n"}
// "sent" and "answer" are the bytes as upper-case hex pairs; "answer_text"
// is the answer decoded by DecodeUtf8Lossy; the port (a path and its line
// settings) goes through JsonText, so a name that is UTF-8 but for a byte
// shows with one U+FFFD there, and so does the reason of a line failure, a
// refusal or nothing to send; the reason of the program's own failure (a
// server error, a form it cannot read), which may be its Japanese message,
// goes through JsonSystemText. Valid UTF-8 whatever the outcome holds.
// An outcome that names its device and command (Outcome::named) has two
// keys more, "device" and "command" (a name, or null), and a sequence's a
// third, "steps": one object per step sent, with "command", "ok",
// "reason", "sent", "answer" and "answer_text" as above. An outcome of a
// site that checks answers (Outcome::checked) ends with "match": the
// groups as strings, decoded as "answer_text" is, or null where no pattern
// applied; so does each step.
std::string JsonAnswer(const Outcome& outcome);

// The media type of that answer.
inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";

}  // namespace cgi
