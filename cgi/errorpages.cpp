// The error replies: the page for an error the application raised, and the
// server error reply written straight to standard output.
#include "cgi/errorpages.h"

#include "cgi/json.h"
#include "cgi/response.h"
#include "platform/runtime/text.h"

namespace cgi {

using platform::HtmlEncode;

std::string ApplicationErrorPage(const std::string& message, const std::string& path_info) {
  // "内部アプリケーションエラー"
  return "<html><body><h1>Internal Application Error / "
         "\x93\xE0\x95\x94\x83\x41\x83\x76\x83\x8A\x83\x50\x81\x5B\x83\x56\x83\x87\x83\x93\x83\x47\x83\x89\x81\x5B"
         "</h1>\r\n<p>" +
         HtmlEncode(message) + "\r\n<p><hr width=\"100%\"><i>" + HtmlEncode(path_info) + "</i></body></html>";
}

ServerErrorReply MakeServerErrorReply(const std::string& kind, const std::string& message) {
  const std::string k = HtmlEncode(kind), m = HtmlEncode(message);
  std::string body =
      "<html><head><title>Internal Server Error 500</title></head>\r\n"
      "<h1>Internal Server Error 500</h1><hr>\r\n"
      // "サーバー内部エラー"
      "<h1>\x83\x54\x81\x5B\x83\x6F\x81\x5B\x93\xE0\x95\x94\x83\x47\x83\x89\x81\x5B 500</h1><hr>\r\n"
      "Exception: " + k + "<br>Message: " + m +
      // "例外 : "
      "<br><hr>\x97\xE1\x8A\x4F : " + k +
      // "メッセージ : "
      "<br>\x83\x81\x83\x62\x83\x5A\x81\x5B\x83\x57 : " + m + "<br></html>\r\n";
  std::string status = message;
  for (char& c : status) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  std::string header = "Status: 500 " + status + "\r\nContent-Type: text/html\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n";
  return {std::move(header), std::move(body)};
}

void WriteServerErrorReply(platform::RawIo& io, const std::string& kind, const std::string& message) {
  const ServerErrorReply reply = MakeServerErrorReply(kind, message);
  io.Write(reply.header);
  io.Write(reply.body);
}

ServerErrorReply MakeJsonErrorReply(const Outcome& outcome) {
  const int code = HttpStatus(outcome.kind);
  std::string body = JsonAnswer(outcome);
  std::string header = "Status: " + std::to_string(code) + " " + ReasonPhrase(code) +
                       "\r\nPragma: no-cache\r\nCache-Control: no-cache\r\nContent-Type: " +
                       std::string(kJsonContentType) + "\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\n\r\n";
  return {std::move(header), std::move(body)};
}

void WriteJsonErrorReply(platform::RawIo& io, const Outcome& outcome) {
  const ServerErrorReply reply = MakeJsonErrorReply(outcome);
  io.Write(reply.header);
  io.Write(reply.body);
}

}  // namespace cgi
