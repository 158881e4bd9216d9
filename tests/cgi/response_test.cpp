// The CGI response's framing, byte for byte.
#include "cgi/response.h"

#include <gtest/gtest.h>

#include "tests/support/host_doubles.h"

namespace {

using testsupport::MemoryEnvironment;
using testsupport::MemoryIo;

// These tests compare the writes of a TCGIResponse with the exact bytes expected. SendResponse
// writes the header block and then, if there is content, the content as a second write; without
// SERVER_PROTOCOL in the environment only the content is written. The fixture's members are built
// in the order declared, which matters because the request is made from env_ and io_, and the
// response from the request and io_.
class Response : public ::testing::Test {
 protected:
  MemoryEnvironment env_{{{"SERVER_PROTOCOL", "HTTP/1.1"}}};
  MemoryIo io_;
  TCGIRequest request_{env_, io_};
  TCGIResponse response_{request_, io_};
};

TEST_F(Response, TheWorkedExampleIs132BytesInTwoWrites) {
  response_.SetCustomHeader("Pragma", "no-cache");
  response_.SetCustomHeader("Cache-Control", "no-cache");
  response_.SetContent("Send Com Success");
  response_.SendResponse();
  ASSERT_EQ(io_.writes.size(), 2u);
  EXPECT_EQ(io_.writes[0],
            "Status: 200 OK\r\nPragma: no-cache\r\nCache-Control: no-cache\r\nContent-Type: text/html\r\n"
            "Content-Length: 16\r\nContent:\r\n\r\n");
  // Line by line with each CRLF: 16 + 18 + 25 + 25 + 20 + 10 + 2 = 116, and 16 bytes of content
  // make 132.
  EXPECT_EQ(io_.writes[0].size(), 116u);
  EXPECT_EQ(io_.writes[1], "Send Com Success");
  EXPECT_TRUE(response_.Sent());
}

TEST_F(Response, EmptyContentHasNoLengthLineAndNoBodyWrite) {
  response_.SendResponse();
  ASSERT_EQ(io_.writes.size(), 1u);
  EXPECT_EQ(io_.writes[0], "Status: 200 OK\r\nContent-Type: text/html\r\nContent:\r\n\r\n");
}

TEST_F(Response, LengthCountsBytes) {
  response_.SetContent("\x96\xB3\x82\xB5");  // two double-byte characters
  response_.SendResponse();
  EXPECT_NE(io_.writes[0].find("Content-Length: 4\r\n"), std::string::npos);
}

TEST_F(Response, StatusAndContentTypeFollowTheirFields) {
  response_.SetStatusCode(500);
  // An empty ContentType drops the whole line instead of leaving a header without a value.
  response_.ContentType = "";
  response_.SetContent("x");
  response_.SendResponse();
  EXPECT_EQ(io_.writes[0], "Status: 500 Internal Server Error\r\nContent-Length: 1\r\nContent:\r\n\r\n");
}

TEST(ResponseWithoutProtocol, WritesOnlyTheContent) {
  MemoryEnvironment env;
  MemoryIo io;
  TCGIRequest request(env, io);
  TCGIResponse response(request, io);
  response.SetContent("page");
  response.SendResponse();
  EXPECT_EQ(io.writes, (std::vector<std::string>{"page"}));
}

TEST(CustomHeaders, ReplaceInPlaceRemoveOnEmptyAppendOtherwise) {
  MemoryEnvironment env;
  MemoryIo io;
  TCGIRequest request(env, io);
  TCGIResponse response(request, io);
  response.SetCustomHeader("Pragma", "no-cache");
  response.SetCustomHeader("Cache-Control", "no-cache");
  // Names match without regard to case; the new entry keeps the old one's place but brings its own
  // spelling. An empty value for a name not in the list adds nothing.
  response.SetCustomHeader("pragma", "x");
  EXPECT_EQ(response.CustomHeaders(), (THeaderList{{"pragma", "x"}, {"Cache-Control", "no-cache"}}));
  response.SetCustomHeader("CACHE-CONTROL", "");
  response.SetCustomHeader("Empty", "");
  EXPECT_EQ(response.CustomHeaders(), (THeaderList{{"pragma", "x"}}));
}

}  // namespace
