// The request cycle of the built program, byte for byte: the pages, the two
// error replies, and that every request reaches the one action.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cgi/errorpages.h"
#include "tests/support/sanitizers.h"
#include "tests/process/program.h"
#include "tests/support/pty.h"
#include "uMain/page.h"

namespace {

using testsupport::PageResponse;
using testsupport::Program;

const std::string kPageTemplate = "<html>\n<p><!#SENDMSG></p>\n</html>";
const std::string kErrorPage = "<html>\r\n<p>COM Port Error</p>\r\n</html>\r\n";

// The template beside the program, found by the program's own path, is not
// there; or the settings name a folder, which is no template either.
TEST(RequestCycle, MissingTemplateGivesTheNotFoundPage) {
  for (const bool folder : {false, true}) {
    Program program;
    std::string missing = program.template_path();
    if (folder) {
      missing = program.dir / "share";
      std::filesystem::create_directory(missing);
      program.dir.Write("corvane.txt", testsupport::GoldenSettings(testsupport::kNoDevice, missing));
    } else {
      program.WriteSettings(testsupport::kNoDevice);
    }
    const auto result = program.Post("hf_on=1&zentakcommtext=ABC");
    EXPECT_EQ(result.out, PageResponse("File Not Found<BR>\"" + missing + "\"")) << missing;
    EXPECT_EQ(result.err, "") << missing;  // the port was not touched, nothing logged
    EXPECT_EQ(result.exit_code, 0);
  }
}

TEST(RequestCycle, EveryMethodAndPathReachesTheAction) {
  Program program;
  program.WriteSettings(testsupport::kNoDevice);
  program.WriteTemplate(kPageTemplate);
  const std::pair<std::string, std::string> cases[] = {
      {"GET", ""}, {"POST", ""}, {"HEAD", "/x"}, {"DELETE", "/a/b"}, {"", ""}, {"get", "/"},
  };
  for (const auto& [method, path] : cases) {
    const auto result = program.Run({{"REQUEST_METHOD", method}, {"PATH_INFO", path}});
    EXPECT_EQ(result.out, PageResponse(kErrorPage)) << method << " " << path;
    EXPECT_EQ(result.exit_code, 0);
  }
}

TEST(RequestCycle, WithoutProtocolVersionOnlyThePageIsWritten) {
  Program program;
  program.WriteSettings(testsupport::kNoDevice);
  program.WriteTemplate(kPageTemplate);
  const auto result = testsupport::RunProcess({program.exe(), {{"REQUEST_METHOD", "GET"}}, "", false, {}, {}, {}});
  EXPECT_EQ(result.out, kErrorPage);
}

TEST(RequestCycle, MalformedEscapeGivesTheApplicationErrorPage) {
  Program program;
  program.WriteSettings(testsupport::kNoDevice);
  program.WriteTemplate(kPageTemplate);
  const auto result = program.Post("zentakcommtext=%zz", {{"PATH_INFO", "/send<now>"}});
  const std::string page = cgi::ApplicationErrorPage(
      "URL \x95\x5C\x8B\x4C\x83\x47\x83\x93\x83\x52\x81\x5B\x83\x68\x82\xC5\x82\xCD\x8B\x96\x82\xB3\x82\xEA\x82\xC8"
      "\x82\xA2\x95\xB6\x8E\x9A (%zz)\x81\x46\x88\xCA\x92\x75 - 16",
      "/send<now>");
  EXPECT_EQ(result.out, "Status: 500 Internal Server Error\r\nContent-Type: text/html\r\nContent-Length: " +
                            std::to_string(page.size()) + "\r\nContent:\r\n\r\n" + page);
  EXPECT_EQ(result.exit_code, 0);
}

TEST(RequestCycle, TemplateHeldByAnotherProcessGivesTheApplicationErrorPage) {
  Program program;
  program.WriteSettings(testsupport::kNoDevice);
  program.WriteTemplate(kPageTemplate);
  const int holder = open(program.template_path().c_str(), O_RDWR);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  const auto result = program.Post("zentakcommtext=ABC");
  close(holder);
  EXPECT_EQ(result.out.rfind("Status: 500 Internal Server Error\r\n", 0), 0u) << result.out;
  EXPECT_NE(result.out.find("Cannot open file &quot;" + program.template_path() + "&quot;"), std::string::npos);
  EXPECT_EQ(result.err, "");  // it failed before the port was touched
  EXPECT_EQ(result.exit_code, 0);
}

TEST(RequestCycle, TemplatesThatCannotBeReadGiveTheApplicationErrorPage) {
  struct Case {
    std::string what;
    std::function<void(const Program&)> make;
    bool as_nobody;
  };
  const Case cases[] = {
      {"a FIFO", [](const Program& p) { mkfifo(p.template_path().c_str(), 0644); }, false},
      {"unreadable", [](const Program& p) {
         p.WriteTemplate(kPageTemplate);
         chmod(p.template_path().c_str(), 0);
         chmod(p.dir.path().c_str(), 0755);
       }, true},
  };
  for (const auto& c : cases) {
    Program program;
    program.WriteSettings(testsupport::kNoDevice);
    c.make(program);
    const auto result = program.Run({{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "zentakcommtext=A"}}, "", [&] {
      if (c.as_nobody && geteuid() == 0 && setuid(65534) != 0) _exit(3);
    });
    EXPECT_EQ(result.out.rfind("Status: 500 Internal Server Error\r\n", 0), 0u) << c.what << result.out;
    EXPECT_NE(result.out.find("Cannot open file"), std::string::npos) << c.what;
    EXPECT_EQ(result.err, "") << c.what;
    EXPECT_EQ(result.exit_code, 0) << c.what;
  }
}

// No settings file exists, and none can be put there: the request ends with
// the server error reply, which names the file and says why, and nothing is
// created.
TEST(RequestCycle, ASettingsFileThatCannotBeCreatedGivesTheServerErrorReply) {
  struct Case {
    const char* what;
    std::function<void(const Program&)> make;
    std::string shown;  // after the path
  };
  const Case cases[] = {
      // Something the program cannot read: "を読み込めません" (cannot read).
      {"a folder where the file belongs",
       [](const Program& p) { std::filesystem::create_directory(p.settings_path()); },
       " \x82\xF0\x93\xC7\x82\xDD\x8D\x9E\x82\xDF\x82\xDC\x82\xB9\x82\xF1 (Not a regular file)"},
      // A folder the server's user may not write in: "に書き込めません"
      // (cannot write to). Root writes anywhere, so the program runs as
      // nobody then.
      {"a folder the program may not write in", [](const Program& p) { chmod(p.dir.path().c_str(), 0555); },
       " \x82\xC9\x8F\x91\x82\xAB\x8D\x9E\x82\xDF\x82\xDC\x82\xB9\x82\xF1"},
  };
  for (const auto& c : cases) {
    Program program;
    program.WriteTemplate(kPageTemplate);
    chmod(program.dir.path().c_str(), 0755);  // nobody reaches the program
    c.make(program);
    const auto result = program.Post("zentakcommtext=ABC", {}, [] {
      if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
    });
    const auto reply = cgi::MakeServerErrorReply("EIniFileException", program.settings_path() + c.shown);
    EXPECT_EQ(result.out, reply.header + reply.body) << c.what;
    EXPECT_EQ(result.exit_code, 0) << c.what;
    EXPECT_FALSE(std::filesystem::is_regular_file(program.settings_path())) << c.what;
    chmod(program.dir.path().c_str(), 0755);
  }
}

TEST(RequestCycle, BodyBufferThatCannotBeHadGivesTheServerErrorReply) {
  if (kUnderAddressSanitizer) GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
  Program program;
  program.WriteSettings(testsupport::kNoDevice);
  program.WriteTemplate(kPageTemplate);
  const auto result = program.Run({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "2147483647"}}, "a=1", [] {
    const rlimit limit{512u << 20, 512u << 20};  // far below the announced two gigabytes
    setrlimit(RLIMIT_AS, &limit);
  });
  const auto reply = cgi::MakeServerErrorReply("EOutOfMemory", "Out of memory");
  EXPECT_EQ(result.out, reply.header + reply.body);
  EXPECT_EQ(result.exit_code, 0);
}

// A body that ends before its announced length was cut on its way: taken as
// it came, it would send the start of a command without its framing.
TEST(RequestCycle, ABodyCutShortGetsTheServerErrorReplyAndSendsNothing) {
  const std::string form = "zentakcommtext=SET TEMP 25&hf_on=1&hex_head=02&hex_foot=03";
  struct Case {
    std::string length, body;
  };
  const Case cases[] = {
      {std::to_string(form.size()), form.substr(0, 25)},
      {"2147483647", form},  // reserved, never filled
  };
  for (const auto& c : cases) {
    testsupport::PseudoTerminal line;
    Program program;
    program.WriteSettings(line.SlavePath());
    program.WriteTemplate(kPageTemplate);
    const auto result = program.Run({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", c.length}}, c.body);
    const auto reply = cgi::MakeServerErrorReply(
        "EReadError", "The request body ended after " + std::to_string(c.body.size()) + " of " + c.length + " bytes");
    EXPECT_EQ(result.out, reply.header + reply.body);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(line.ReadUntilClosed(), "") << "nothing went out";
  }
}

// "Query-String: ..." as a request header reaches the program as
// HTTP_QUERY_STRING: a command there would pass by the access log.
TEST(RequestCycle, AQueryStringHeaderCarriesNoForm) {
  testsupport::PseudoTerminal line;
  Program program;
  program.WriteSettings(line.SlavePath());
  program.WriteTemplate(kPageTemplate);
  const auto result = program.Run(
      {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", ""}, {"HTTP_QUERY_STRING", "zentakcommtext=RESET"}});
  EXPECT_EQ(result.out, PageResponse(kErrorPage));
  EXPECT_EQ(result.err, "corvane: nothing to send\n");
  EXPECT_EQ(line.ReadUntilClosed(), "");
}

TEST(RequestCycle, CrossSiteRequestGetsThe403PageAndOneLogLine) {
  Program program;
  program.WriteTemplate(kPageTemplate);
  // Keys missing: the end of the request fills them in, as after any request.
  program.dir.Write("corvane.txt", "[RS232C]\nportname=" + testsupport::kNoDevice + "\n");
  const auto result = program.Post(
      "zentakcommtext=ABC",
      {{"HTTP_SEC_FETCH_SITE", "cross-site"}, {"HTTP_ORIGIN", "http://evil.example"}, {"HTTP_HOST", "gw.example"}});
  const std::string page(page::kForbidden);
  EXPECT_EQ(result.out, "Status: 403 Forbidden\r\n" + testsupport::kActionHeaders +
                            "Content-Type: text/html\r\nContent-Length: " +
                            std::to_string(page.size()) + "\r\nContent:\r\n\r\n" + page);
  // The one line; opening the missing device would have added its own.
  EXPECT_EQ(result.err,
            "corvane: refused a cross-site request: Sec-Fetch-Site is cross-site, Origin http://evil.example\n");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(program.dir.Read("corvane.txt").find("readinterval=0\n"), std::string::npos);
}

TEST(RequestCycle, ServerThatStopsReadingDoesNotKillTheProcess) {
  Program program;
  program.WriteSettings(testsupport::kNoDevice);
  program.WriteTemplate(kPageTemplate);
  const auto result = testsupport::RunProcess(
      {program.exe(), {{"REQUEST_METHOD", "GET"}, {"SERVER_PROTOCOL", "HTTP/1.1"}}, "", true, {}, {}, {}});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(program.dir.Read("corvane.txt").find("portname=" + testsupport::kNoDevice), std::string::npos);
}

}  // namespace
