// The error pages: for an error the application raised, and for one that
// escaped the request handling.
#include "cgi/errorpages.h"

#include "platform/runtime/text.h"

namespace cgi {

using platform::HtmlEncode;

// Both arguments go through HtmlEncode, so markup characters in an error message or a request path
// show up as text. The Japanese heading is spelled as byte escapes, which keeps it independent of
// the source file's own encoding.
std::string ApplicationErrorPage(const std::string& message, const std::string& path_info) {
  // "内部アプリケーションエラー"
  return "<html><body><h1>Internal Application Error / "
         "\x93\xE0\x95\x94\x83\x41\x83\x76\x83\x8A\x83\x50\x81\x5B\x83\x56\x83\x87\x83\x93\x83\x47\x83\x89\x81\x5B"
         "</h1>\r\n<p>" +
         HtmlEncode(message) + "\r\n<p><hr width=\"100%\"><i>" + HtmlEncode(path_info) + "</i></body></html>";
}

std::string ServerErrorPage(const std::string& kind, const std::string& message) {
  // Encoded once, because each text appears twice below, in the English half and the Japanese
  // half.
  const std::string k = HtmlEncode(kind), m = HtmlEncode(message);
  // A hex escape takes in every hex digit after it, so the space before the Japanese heading's 500
  // must stay.
  return "<html><head><title>Internal Server Error 500</title></head>\r\n"
         "<h1>Internal Server Error 500</h1><hr>\r\n"
         // "サーバー内部エラー"
         "<h1>\x83\x54\x81\x5B\x83\x6F\x81\x5B\x93\xE0\x95\x94\x83\x47\x83\x89\x81\x5B 500</h1><hr>\r\n"
         "Exception: " + k + "<br>Message: " + m +
         // "例外 : "
         "<br><hr>\x97\xE1\x8A\x4F : " + k +
         // "メッセージ : "
         "<br>\x83\x81\x83\x62\x83\x5A\x81\x5B\x83\x57 : " + m + "<br></html>\r\n";
}

DirectReply MakeServerErrorReply(const std::string& kind, const std::string& message) {
  Outcome outcome;
  // The raw message goes here for the status line, while the page gets its HTML-encoded copy;
  // `kind` reaches only the page.
  outcome.reason = message;
  return FrameDirect(MakeAnswer(Stage::kUnhandled, Format::kPage, outcome, ServerErrorPage(kind, message)));
}

}  // namespace cgi
