// The one place where an answer takes its shape: whichever part of the
// request made it (the action, a preflight, an error the action raised or
// one that escaped the module), the status, every header, the content type
// and the body come from MakeAnswer. A new header or a new way of answering
// is one edit here.
#pragma once

#include <string>

#include "cgi/outcome.h"
#include "cgi/response.h"
#include "platform/host/rawio.h"

namespace cgi {

// What the request asked for: the template page (or an error page) for a
// person, or the JSON object for a program (AsksForJson, PrefersJson).
enum class Format { kPage, kJson };

// Which part of the request answers.
enum class Stage {
  kAction,     // the action's own answer or refusal, under the site's settings
  kPreflight,  // a preflight that passed: 204, nothing but its headers
  kRaised,     // an error the action raised: the application error page
  kUnhandled,  // an error outside the module: the server error reply
};

// The HTTP status that tells a program what happened: 200 sent, 400 nothing
// to send or an unreadable form, 403 refused, 404 a device or command the
// settings do not declare, 503 port held (worth a retry),
// 502 any other port or line failure or an answer that says the command
// failed, 500 the program's own failure.
int HttpStatus(OutcomeKind kind);

struct Answer {
  int status = 200;
  std::string reason;         // the status line's words
  THeaderList headers;        // in the order they are written
  std::string content_type;   // none for an answer without content
  std::string body;
};

// The answer to a request for `format`:
//  - JSON: the outcome's object under HttpStatus, never cached, with
//    Retry-After: 1 when the port was held. `page` is not used.
//  - A page: `page` under 200 for the action (403 for a refusal, 400 for a
//    request it cannot read, 404 for an unknown device or command), 204 and
//    no content for a preflight, 500 for an error; an unhandled error's
//    status line carries its reason (CR and LF as spaces, so no header
//    can be slipped in through it).
//  - The action's answers, pages included, are never cached, and carry the
//    frame denial when `deny_frames`.
//  - `last` (a trusted page's CORS headers, a preflight's) comes after the
//    rest, replacing a header of the same name in place.
Answer MakeAnswer(Stage stage, Format format, const Outcome& outcome, std::string page, bool deny_frames = false,
                  const THeaderList& last = {});

// Through the response's framing (the action and the module's error).
void Put(Answer answer, TCGIResponse& response);

// The framing of an answer written straight to standard output, when the
// request could not be handled: the status line, the headers, the content
// type and length, an empty line; then the body.
struct DirectReply {
  std::string header;
  std::string body;
};
DirectReply FrameDirect(Answer answer);
// In two writes: header, then body.
void WriteDirect(platform::RawIo& io, Answer answer);

}  // namespace cgi
