// The two error replies: the application error page, sent through the
// normal framing when an error escapes the action, and the server error
// reply, written directly when an error escapes the request handling.
#pragma once

#include <string>

#include "cgi/outcome.h"
#include "platform/host/rawio.h"

namespace cgi {

std::string ApplicationErrorPage(const std::string& message, const std::string& path_info);

struct ServerErrorReply {
  std::string header;
  std::string body;
};

// CR and LF in the message are carried on the status line as spaces, so no
// header line can be slipped in through an error message.
ServerErrorReply MakeServerErrorReply(const std::string& kind, const std::string& message);

// Writes the reply in two writes: header, then body.
void WriteServerErrorReply(platform::RawIo& io, const std::string& kind, const std::string& message);

// The same for a request that asked for JSON: the JSON answer of `outcome`
// under its HTTP status, with the pages' no-cache headers.
ServerErrorReply MakeJsonErrorReply(const Outcome& outcome);
void WriteJsonErrorReply(platform::RawIo& io, const Outcome& outcome);

}  // namespace cgi
