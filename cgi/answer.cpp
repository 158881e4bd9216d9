// Status, headers and body of every answer, from the outcome and the page.
#include "cgi/answer.h"

#include "cgi/json.h"

namespace cgi {

int HttpStatus(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::kSent: return 200;
    case OutcomeKind::kNotFound: return 404;
    case OutcomeKind::kNothingToSend:
    case OutcomeKind::kBadRequest: return 400;
    case OutcomeKind::kRefused: return 403;
    case OutcomeKind::kHeld: return 503;
    case OutcomeKind::kLineFailed:
    case OutcomeKind::kBadAnswer: return 502;
    case OutcomeKind::kServerError: break;
  }
  return 500;
}

namespace {

int PageStatus(Stage stage, OutcomeKind kind) {
  switch (stage) {
    case Stage::kAction:
      if (kind == OutcomeKind::kRefused) return 403;
      if (kind == OutcomeKind::kNotFound) return 404;
      return kind == OutcomeKind::kBadRequest ? 400 : 200;
    case Stage::kPreflight: return 204;
    case Stage::kRaised:
    case Stage::kUnhandled: break;
  }
  return 500;
}

// An error's message on the status line, on one line.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

void Add(THeaderList& headers, const std::string& name, const std::string& value) {
  TCGIResponse::SetHeader(headers, name, value);
}

}  // namespace

Answer MakeAnswer(Stage stage, Format format, const Outcome& outcome, std::string page, bool deny_frames,
                  const THeaderList& last) {
  const bool json = format == Format::kJson;
  Answer answer;
  answer.status = json ? HttpStatus(outcome.kind) : PageStatus(stage, outcome.kind);
  answer.reason = !json && stage == Stage::kUnhandled ? OneLine(outcome.reason) : ReasonPhrase(answer.status);
  // A browser or a proxy that kept an answer would show an old outcome as
  // this one's.
  if (json || stage == Stage::kAction) {
    Add(answer.headers, "Pragma", "no-cache");
    Add(answer.headers, "Cache-Control", "no-cache");
  }
  if (deny_frames && stage == Stage::kAction) {
    // No page of another site may hold these pages in a frame: a click
    // there would be the visitor's own, on the gateway's form. Both
    // headers, for browsers that know only the older one.
    Add(answer.headers, "X-Frame-Options", "DENY");
    Add(answer.headers, "Content-Security-Policy", "frame-ancestors 'none'");
  }
  // The holder lets go within moments as a rule: one more try is worth it.
  if (json && outcome.kind == OutcomeKind::kHeld) Add(answer.headers, "Retry-After", "1");
  for (const auto& [name, value] : last) Add(answer.headers, name, value);
  if (json) {
    answer.content_type = kJsonContentType;
    answer.body = JsonAnswer(outcome);
  } else if (stage != Stage::kPreflight) {
    answer.content_type = "text/html";
    answer.body = std::move(page);
  }
  return answer;
}

void Put(Answer answer, TCGIResponse& response) {
  response.SetStatusCode(answer.status);
  for (const auto& [name, value] : answer.headers) response.SetCustomHeader(name, value);
  response.ContentType = std::move(answer.content_type);
  response.SetContent(std::move(answer.body));
}

DirectReply FrameDirect(Answer answer) {
  std::string header = "Status: " + std::to_string(answer.status) + " " + answer.reason + "\r\n";
  for (const auto& [name, value] : answer.headers) header += name + ": " + value + "\r\n";
  header += "Content-Type: " + answer.content_type + "\r\nContent-Length: " + std::to_string(answer.body.size()) +
            "\r\n\r\n";
  return {std::move(header), std::move(answer.body)};
}

void WriteDirect(platform::RawIo& io, Answer answer) {
  const DirectReply reply = FrameDirect(std::move(answer));
  io.Write(reply.header);
  io.Write(reply.body);
}

}  // namespace cgi
