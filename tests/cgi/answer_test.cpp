// Every way of answering, from the one place that shapes answers: the
// status, the headers in their order, the content type and the body.
#include "cgi/answer.h"

#include <gtest/gtest.h>

namespace {

using cgi::Format;
using cgi::OutcomeKind;
using cgi::Stage;

// Header lists are compared whole and in order, so the order within these constants is part of
// what each row expects.
const THeaderList kNoCache = {{"Pragma", "no-cache"}, {"Cache-Control", "no-cache"}};
const THeaderList kNoFrames = {{"X-Frame-Options", "DENY"}, {"Content-Security-Policy", "frame-ancestors 'none'"}};
const THeaderList kCors = {{"Access-Control-Allow-Origin", "https://portal.example"}, {"Vary", "Origin"}};
const std::string kJsonType = "application/json; charset=utf-8";

// Appends the lists in argument order and drops no repeated names, so a row's Join call spells out
// where each group of headers must stand.
THeaderList Join(std::initializer_list<THeaderList> lists) {
  THeaderList all;
  for (const auto& list : lists) all.insert(all.end(), list.begin(), list.end());
  return all;
}

// Each row goes through MakeAnswer once. A held port asked for as JSON, for instance, must give
// 503 with the no-cache pair, the frame pair, Retry-After and then the caller's own headers, in
// that order.
TEST(Answer, EachStageAndFormatGetsItsStatusAndHeaders) {
  struct Case {
    const char* what;
    Stage stage;
    Format format;
    OutcomeKind kind;
    // Also true for the preflight and for the raised errors, whose expected lists hold no frame
    // headers: there the flag must have no effect.
    bool deny_frames;
    // Headers the caller adds. They come after the others unless the name is already there,
    // compared without regard to case.
    THeaderList last;
    int status;
    std::string reason;
    THeaderList headers;
    std::string content_type;
  };
  const Case cases[] = {
      {"a page, whatever the line did", Stage::kAction, Format::kPage, OutcomeKind::kLineFailed, true, {}, 200, "OK",
       Join({kNoCache, kNoFrames}), "text/html"},
      {"a refusal's page", Stage::kAction, Format::kPage, OutcomeKind::kRefused, false, kCors, 403, "Forbidden",
       Join({kNoCache, kCors}), "text/html"},
      {"JSON for a held port says when to try again", Stage::kAction, Format::kJson, OutcomeKind::kHeld, true,
       kCors, 503, "Service Unavailable", Join({kNoCache, kNoFrames, {{"Retry-After", "1"}}, kCors}), kJsonType},
      {"JSON for a line failure", Stage::kAction, Format::kJson, OutcomeKind::kLineFailed, false, {}, 502,
       "Bad Gateway", kNoCache, kJsonType},
      {"JSON for a send", Stage::kAction, Format::kJson, OutcomeKind::kSent, false, {}, 200, "OK", kNoCache,
       kJsonType},
      {"a preflight: its headers and no content", Stage::kPreflight, Format::kPage, OutcomeKind::kServerError, true,
       kCors, 204, "No Content", kCors, ""},
      {"the application error page", Stage::kRaised, Format::kPage, OutcomeKind::kBadRequest, true, kCors, 500,
       "Internal Server Error", kCors, "text/html"},
      {"the same error as JSON", Stage::kRaised, Format::kJson, OutcomeKind::kBadRequest, true, {}, 400,
       "Bad Request", kNoCache, kJsonType},
      {"an unhandled error as JSON", Stage::kUnhandled, Format::kJson, OutcomeKind::kServerError, false, {}, 500,
       "Internal Server Error", kNoCache, kJsonType},
      // A header given last replaces one of the same name where it stands.
      {"a header given last", Stage::kAction, Format::kPage, OutcomeKind::kSent, false,
       {{"cache-control", "no-store"}}, 200, "OK", {{"Pragma", "no-cache"}, {"cache-control", "no-store"}},
       "text/html"},
  };
  for (const auto& c : cases) {
    cgi::Outcome outcome;
    outcome.kind = c.kind;
    outcome.reason = "why";
    // The page text is passed in each row, even for JSON and the preflight, so the body checks
    // below also show that it is left out there.
    const cgi::Answer answer = cgi::MakeAnswer(c.stage, c.format, outcome, "<p>page", c.deny_frames, c.last);
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(answer.reason, c.reason) << c.what;
    EXPECT_EQ(answer.headers, c.headers) << c.what;
    EXPECT_EQ(answer.content_type, c.content_type) << c.what;
    // The JSON prefix stops before the value of "ok", so the same text serves successes and
    // failures.
    const std::string body = c.format == Format::kJson ? "{\"ok\":" : c.stage == Stage::kPreflight ? "" : "<p>page";
    // An empty prefix would match whatever body came back, so the preflight's body is compared
    // whole.
    if (body.empty()) {
      EXPECT_EQ(answer.body, "") << c.what;
    } else {
      EXPECT_EQ(answer.body.substr(0, body.size()), body) << c.what;
    }
  }
}

// The reason becomes the status text here, and a line break in it would otherwise start a header
// of its own.
TEST(Answer, AnUnhandledErrorsPageCarriesItsReasonOnOneStatusLine) {
  cgi::Outcome outcome;
  outcome.reason = "settings\r\nSet-Cookie: x\n";
  const cgi::DirectReply reply =
      cgi::FrameDirect(cgi::MakeAnswer(Stage::kUnhandled, Format::kPage, outcome, "<p>page"));
  // Each CR and LF turns into one space: two after "settings", one after "x". Content-Length 7
  // counts the bytes of "<p>page".
  EXPECT_EQ(reply.header,
            "Status: 500 settings  Set-Cookie: x \r\nContent-Type: text/html\r\nContent-Length: 7\r\n\r\n");
  EXPECT_EQ(reply.body, "<p>page");
}

}  // namespace
