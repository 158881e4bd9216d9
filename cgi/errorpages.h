// The two error pages: the application error page, for an error that
// escapes the action, and the server error page, for one that escapes the
// request handling. cgi/answer.h gives them their status and headers.
#pragma once

#include <string>

#include "cgi/answer.h"

namespace cgi {

std::string ApplicationErrorPage(const std::string& message, const std::string& path_info);

// The page of the server error reply: the error's kind name and message,
// in English and in Japanese.
std::string ServerErrorPage(const std::string& kind, const std::string& message);

// The whole server error reply for a request that asked for a page, as
// the application writes it when an error escapes the request handling.
DirectReply MakeServerErrorReply(const std::string& kind, const std::string& message);

}  // namespace cgi
