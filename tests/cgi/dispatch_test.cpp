// The request cycle with a module of the test's own: dispatch passes, the
// order of one process, and which error ends in which reply.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <optional>

#include "cgi/application.h"
#include "cgi/errorpages.h"
#include "tests/support/host_doubles.h"
#include "tests/support/sanitizers.h"
#include "platform/runtime/exceptions.h"

namespace {

using testsupport::MemoryEnvironment;
using testsupport::MemoryFileSystem;
using testsupport::MemoryIo;
using testsupport::RecordingLog;

struct Log {
  std::vector<std::string> events;
  bool fail_create = false, fail_destroy = false, fail_action = false, pass_on = false;
  bool fail_unknown = false;  // the failure is no std::exception
};

class ProbeModule : public TWebModule {
 public:
  ProbeModule(platform::Host& host, Log& log) : TWebModule(nullptr), host_(host), log_(log) {
    auto& action = AddAction("probe");
    action.SetDefault(true);
    action.OnAction = [this](TObject* sender, TCGIRequest*, TCGIResponse* response, bool& handled) {
      auto* item = static_cast<TWebActionItem*>(sender);
      log_.events.push_back("action " + item->Name + " after " + std::to_string(WrittenSoFar()) + " writes");
      response->SetCustomHeader("Pragma", "no-cache");
      if (log_.fail_action) throw EFOpenError("template <locked>");
      response->SetContent("page");
      if (log_.pass_on) handled = false;
    };
    OnCreate = [this](TObject*) {
      log_.events.push_back("create, body " + Request()->Content());
      if (log_.fail_create) throw EIniFileException("settings");
    };
    OnDestroy = [this](TObject*) {
      log_.events.push_back("destroy after " + std::to_string(WrittenSoFar()) + " writes" +
                            (static_cast<MemoryIo&>(host_.io).exchange_ended ? ", exchange ended" : ""));
      if (log_.fail_destroy && log_.fail_unknown) throw 42;
      if (log_.fail_destroy) throw EIniFileException("late");
    };
  }
  TCGIRequest* Request() { return probe_request_; }
  TCGIRequest* probe_request_ = nullptr;

 private:
  std::size_t WrittenSoFar() { return static_cast<MemoryIo&>(host_.io).writes.size(); }
  platform::Host& host_;
  Log& log_;
};

class Cycle : public ::testing::Test {
 protected:
  std::string Run(Log& log) {
    {
      TCGIApplication app(host_);
      app.Initialize();
      app.Title = "corvane";
      app.RegisterModule([&](platform::Host& host) {
        auto module = std::make_unique<ProbeModule>(host, log);
        // The create handler runs before any dispatch: reach the body through
        // a request of our own over the same input, as the frame read it.
        module->probe_request_ = probe_ ? &*probe_ : nullptr;
        return module;
      });
      try {
        probe_.emplace(env_, spare_io_);
      } catch (const EReadError&) {
        // A body cut short: the cycle stops before there is a module.
      }
      app.Run();
    }
    return io_.Output();
  }
  MemoryEnvironment env_{{{"SERVER_PROTOCOL", "HTTP/1.1"}, {"CONTENT_LENGTH", "3"}, {"PATH_INFO", "/p<"}}};
  MemoryIo io_{"abc"};
  MemoryIo spare_io_{"abc"};
  MemoryFileSystem files_;
  RecordingLog log_;
  platform::Host host_{env_, io_, files_, log_, [] { return std::string("/x/corvane"); }};
  std::optional<TCGIRequest> probe_;
};

TEST_F(Cycle, CreateAfterTheBodyActionOnceDestroyAfterTheResponse) {
  Log log;
  const std::string out = Run(log);
  EXPECT_EQ(log.events, (std::vector<std::string>{"create, body abc", "action probe after 0 writes",
                                                  "destroy after 2 writes, exchange ended"}));
  EXPECT_EQ(io_.position, 3u);  // the body was read before the module existed
  EXPECT_EQ(out,
            "Status: 200 OK\r\nPragma: no-cache\r\nContent-Type: text/html\r\nContent-Length: 4\r\n"
            "Content:\r\n\r\npage");
}

TEST_F(Cycle, ErrorInTheActionGivesTheApplicationErrorPageOnce) {
  Log log;
  log.fail_action = true;
  const std::string out = Run(log);
  const std::string page = cgi::ApplicationErrorPage("template <locked>", "/p<");
  EXPECT_EQ(out, "Status: 500 Internal Server Error\r\nPragma: no-cache\r\nContent-Type: text/html\r\n"
                 "Content-Length: " + std::to_string(page.size()) + "\r\nContent:\r\n\r\n" + page);
  EXPECT_EQ(io_.writes.size(), 2u);
  EXPECT_EQ(log.events.back(), "destroy after 2 writes, exchange ended");  // the settings are still written back
}

TEST_F(Cycle, ErrorInCreateGivesTheServerErrorReplyAndSkipsDestroy) {
  Log log;
  log.fail_create = true;
  const std::string out = Run(log);
  const auto reply = cgi::MakeServerErrorReply("EIniFileException", "settings");
  EXPECT_EQ(out, reply.header + reply.body);
  EXPECT_EQ(log.events, (std::vector<std::string>{"create, body abc"}));
  EXPECT_TRUE(io_.exchange_ended);
}

// A program that asked for JSON gets its failures as JSON too, under a
// status that says whose fault it was, as far as the request can tell: a
// body that never came whole leaves only its Accept header to ask.
TEST_F(Cycle, ErrorsReachAProgramThatAskedForJsonAsJson) {
  const auto object = [](const std::string& reason) {
    return "{\"ok\":false,\"status\":\"COM Port Error\",\"reason\":\"" + reason +
           "\",\"port\":\"\",\"sent\":\"\",\"answer\":\"\",\"answer_text\":\"\"}";
  };
  const auto head = [](const std::string& status, const std::string& body, bool framed) {
    return "Status: " + status + "\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n" +
           "Content-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           (framed ? "\r\nContent:\r\n\r\n" : "\r\n\r\n");
  };
  const std::string in_action = object("template <locked>"), in_create = object("settings"),
                    cut = object("The request body ended after 11 of 20 bytes");
  const auto html_cut = cgi::MakeServerErrorReply("EReadError", "The request body ended after 11 of 20 bytes");
  const struct {
    const char* what;
    std::string accept, body, length;
    bool fail_create, fail_action;
    std::string expected;
  } cases[] = {
      {"the action fails", "application/json", "abc", "3", false, true,
       head("500 Internal Server Error", in_action, true) + in_action},
      {"the module cannot be made", "", "format=json", "11", true, false,
       head("500 Internal Server Error", in_create, false) + in_create},
      {"the body is cut short", "application/json", "format=json", "20", false, false,
       head("400 Bad Request", cut, false) + cut},
      {"cut short, asked for in the body alone", "", "format=json", "20", false, false,
       html_cut.header + html_cut.body},
  };
  for (const auto& c : cases) {
    Log log;
    log.fail_create = c.fail_create;
    log.fail_action = c.fail_action;
    env_.vars["HTTP_ACCEPT"] = c.accept;
    env_.vars["CONTENT_LENGTH"] = c.length;
    io_ = MemoryIo(c.body);
    spare_io_ = MemoryIo(c.body);
    probe_.reset();
    EXPECT_EQ(Run(log), c.expected) << c.what;
  }
}

// The answer is out by then: the error goes to the log, once, whatever was
// raised.
TEST_F(Cycle, ErrorInDestroyLeavesOneLogLine) {
  const struct {
    bool unknown;
    const char* line;
  } cases[] = {
      {false, "the end of the request failed: late"},
      {true, "the end of the request failed: an error of unknown kind"},
  };
  for (const auto& c : cases) {
    Log log;
    log.fail_destroy = true;
    log.fail_unknown = c.unknown;
    io_ = MemoryIo("abc");
    spare_io_ = MemoryIo("abc");
    probe_.reset();
    log_.beeps.clear();
    const std::string out = Run(log);
    EXPECT_EQ(io_.writes.size(), 2u);
    EXPECT_EQ(out.substr(out.size() - 4), "page");
    ASSERT_EQ(log_.beeps.size(), 1u);
    EXPECT_EQ(log_.beeps[0].type, platform::MB_ICONERROR);
    EXPECT_EQ(log_.beeps[0].what, c.line);
  }
}

TEST_F(Cycle, ARequestNoActionHandlesGetsNoResponse) {
  Log log;
  log.pass_on = true;
  EXPECT_EQ(Run(log), "");
}

TEST_F(Cycle, BodyBufferThatCannotBeHadGivesTheServerErrorReply) {
  if (kUnderAddressSanitizer) GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
  Log log;
  env_.vars["CONTENT_LENGTH"] = "2147483647";
  struct rlimit old {};
  getrlimit(RLIMIT_AS, &old);
  struct rlimit tight = old;
  tight.rlim_cur = 1ull << 30;  // well below the announced two gigabytes
  if (setrlimit(RLIMIT_AS, &tight) != 0) GTEST_SKIP() << "cannot limit the address space";
  // qemu's user mode takes the limit and keeps none: a mapping as large as
  // the limit itself must fail where the limit holds.
  if (void* room = mmap(nullptr, tight.rlim_cur, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      room != MAP_FAILED) {
    munmap(room, tight.rlim_cur);
    setrlimit(RLIMIT_AS, &old);
    GTEST_SKIP() << "this system accepts an address-space limit and does not keep it, as qemu's user mode does";
  }
  TCGIApplication app(host_);
  app.RegisterModule([&](platform::Host& host) { return std::make_unique<ProbeModule>(host, log); });
  app.Run();
  setrlimit(RLIMIT_AS, &old);
  const auto reply = cgi::MakeServerErrorReply("EOutOfMemory", "Out of memory");
  EXPECT_EQ(io_.Output(), reply.header + reply.body);
  EXPECT_TRUE(log.events.empty());
}

// The first pass takes actions that match; the default pass takes the
// default action whatever its path, method or Enabled flag.
TEST(Dispatch, FirstPassThenDefaultPass) {
  struct Case {
    std::string path, method;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"", "GET", {"main"}},
      {"/other", "GET", {"main"}},
      {"/a", "POST", {"post-a"}},
      {"/a", "GET", {"main"}},
      {"/b", "HEAD", {"b-prefix"}},
  };
  for (const auto& c : cases) {
    MemoryEnvironment env({{"PATH_INFO", c.path}, {"REQUEST_METHOD", c.method}});
    MemoryIo io;
    TCGIRequest request(env, io);
    TCGIResponse response(request, io);
    TWebModule module(nullptr);
    std::vector<std::string> ran;
    auto add = [&](const std::string& name) -> TWebActionItem& {
      auto& a = module.AddAction(name);
      a.OnAction = [&ran](TObject* s, TCGIRequest*, TCGIResponse*, bool&) {
        ran.push_back(static_cast<TWebActionItem*>(s)->Name);
      };
      return a;
    };
    auto& main = add("main");
    main.SetDefault(true);
    main.Enabled = false;  // the default pass ignores it
    auto& post = add("post-a");
    post.PathInfo = "/a";
    post.MethodType = TMethodType::mtPost;
    add("b-prefix").PathInfo = "/b*";
    add("unreached").PathInfo = "/never";
    EXPECT_TRUE(module.DispatchRequest(request, response));
    EXPECT_EQ(ran, c.expected) << c.path << " " << c.method;
  }
}

TEST(Dispatch, OnlyOneDefaultAction) {
  TWebModule module(nullptr);
  auto& a = module.AddAction("a");
  auto& b = module.AddAction("b");
  a.SetDefault(true);
  b.SetDefault(true);
  EXPECT_FALSE(a.Default());
  EXPECT_TRUE(b.Default());
}

}  // namespace
