// The error replies, byte for byte.
#include "cgi/errorpages.h"

#include <gtest/gtest.h>

#include "tests/support/host_doubles.h"

namespace {

// Compares the two error pages with literal bytes: the application error page as a plain string,
// and the server error reply as a header and body pair. The Japanese parts are Shift-JIS escapes,
// so the encoding of this source can't alter them. The last test sends the same reply through
// MakeAnswer and WriteDirect into a memory double and expects what MakeServerErrorReply builds.
const std::string kAppErrorJa =
    "\x93\xE0\x95\x94\x83\x41\x83\x76\x83\x8A\x83\x50\x81\x5B\x83\x56\x83\x87\x83\x93\x83\x47\x83\x89\x81\x5B";

TEST(ApplicationErrorPage, ThreeLinesWithMessageAndPathEscaped) {
  EXPECT_EQ(cgi::ApplicationErrorPage("bad <b> & \"q\"", "/a<script>"),
            "<html><body><h1>Internal Application Error / " + kAppErrorJa +
                "</h1>\r\n<p>bad &lt;b&gt; &amp; &quot;q&quot;\r\n"
                "<p><hr width=\"100%\"><i>/a&lt;script&gt;</i></body></html>");
}

TEST(ServerErrorReply, HeaderAndFourLinePage) {
  const auto reply = cgi::MakeServerErrorReply("EIniFileException", "cannot <write>");
  const std::string body =
      "<html><head><title>Internal Server Error 500</title></head>\r\n"
      "<h1>Internal Server Error 500</h1><hr>\r\n"
      "<h1>\x83\x54\x81\x5B\x83\x6F\x81\x5B\x93\xE0\x95\x94\x83\x47\x83\x89\x81\x5B 500</h1><hr>\r\n"
      "Exception: EIniFileException<br>Message: cannot &lt;write&gt;<br><hr>\x97\xE1\x8A\x4F : EIniFileException"
      "<br>\x83\x81\x83\x62\x83\x5A\x81\x5B\x83\x57 : cannot &lt;write&gt;<br></html>\r\n";
  EXPECT_EQ(reply.body, body);
  // The status line carries the message unescaped, while the body has it HTML-escaped.
  // Content-Length counts bytes, so each two-byte Shift-JIS character adds two.
  EXPECT_EQ(reply.header, "Status: 500 cannot <write>\r\nContent-Type: text/html\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n");
}

TEST(ServerErrorReply, StatusLineCarriesNoLineBreakAndMayBeEmpty) {
  // Each CR and each LF becomes one space, so CR LF leaves two. The 36 characters are 12 of
  // "Status: 500 ", 19 of message, the line end and "Con".
  EXPECT_EQ(cgi::MakeServerErrorReply("E", "a\r\nSet-Cookie: x\nb\r").header.substr(0, 36),
            "Status: 500 a  Set-Cookie: x b \r\nCon");
  EXPECT_EQ(cgi::MakeServerErrorReply("E", "").header.substr(0, 14), "Status: 500 \r\n");
}

TEST(ServerErrorReply, WrittenAsHeaderThenBody) {
  testsupport::MemoryIo io;
  cgi::Outcome outcome;
  outcome.reason = "Out of memory";
  cgi::WriteDirect(io, cgi::MakeAnswer(cgi::Stage::kUnhandled, cgi::Format::kPage, outcome,
                                       cgi::ServerErrorPage("EOutOfMemory", "Out of memory")));
  ASSERT_EQ(io.writes.size(), 2u);
  const auto reply = cgi::MakeServerErrorReply("EOutOfMemory", "Out of memory");
  EXPECT_EQ(io.writes[0], reply.header);
  EXPECT_EQ(io.writes[1], reply.body);
}

}  // namespace
