// A copy of the built program in a folder of its own, with its template and
// settings file beside it, run under a CGI environment.
#pragma once

#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>

#include "tests/support/golden.h"
#include "tests/support/process.h"

namespace testsupport {

// A device name that exists nowhere, for requests that must not reach a port.
inline const std::string kNoDevice = "/dev/corvane-test-no-such-device";

class Program {
 public:
  Program() {
    std::filesystem::copy_file(CORVANE_BINARY, exe());
  }
  std::string exe() const { return dir / "corvane"; }
  std::string settings_path() const { return dir / "corvane.txt"; }
  std::string template_path() const { return dir / "corvane.html"; }

  void WriteSettings(const std::string& portname, const std::string& extra = "") const {
    dir.Write("corvane.txt", GoldenSettings(portname, template_path(), extra));
  }
  void WriteTemplate(const std::string& bytes) const { dir.Write("corvane.html", bytes); }

  // A POST with `body`, as Apache passes it.
  ProcessResult Post(const std::string& body, std::map<std::string, std::string> env = {},
                     std::function<void()> in_child = {}) const {
    env.emplace("REQUEST_METHOD", "POST");
    env.emplace("CONTENT_LENGTH", std::to_string(body.size()));
    return Run(env, body, std::move(in_child));
  }
  // The same POST as a process to set up further (RunProcess runs it).
  ProcessSpec PostSpec(const std::string& body) const {
    return {exe(),
            {{"REQUEST_METHOD", "POST"},
             {"CONTENT_LENGTH", std::to_string(body.size())},
             {"SERVER_PROTOCOL", "HTTP/1.1"},
             {"QUERY_STRING", ""}},
            body,
            false,
            {},
            {},
            {}};
  }
  ProcessResult Run(std::map<std::string, std::string> env, const std::string& input = "",
                    std::function<void()> in_child = {}) const {
    env.emplace("SERVER_PROTOCOL", "HTTP/1.1");
    env.emplace("QUERY_STRING", "");
    return RunProcess({exe(), env, input, false, std::move(in_child), {}, {}});
  }

  TempDir dir;
};

// A request run as a process of its own in the background, for a test
// that watches or signals it while it runs: its id, known once it runs,
// and its result once it ends.
struct Started {
  pid_t pid = 0;
  std::future<ProcessResult> result;
};
inline Started StartProcess(ProcessSpec request) {
  auto pid = std::make_shared<std::promise<pid_t>>();
  Started started;
  started.result = std::async(std::launch::async, [request = std::move(request), pid] {
    return RunProcess(request, [&](pid_t id) { pid->set_value(id); });
  });
  started.pid = pid->get_future().get();
  return started;
}

// The template most process tests use, the pages it makes of the two
// outcomes, and "no parity" in the program's own spelling (Shift-JIS).
inline const std::string kTemplate = "<p><!#SENDMSG></p>\n";
inline const std::string kSuccess = "<p>Send Com Success</p>\r\n";
inline const std::string kFailure = "<p>COM Port Error</p>\r\n";
inline const std::string kNone = "\x96\xB3\x82\xB5";

// The headers of every answer of the send action, between the status and
// the content type, with the settings' [Access] Framing left unset.
inline const std::string kActionHeaders =
    "Pragma: no-cache\r\nCache-Control: no-cache\r\nX-Frame-Options: DENY\r\n"
    "Content-Security-Policy: frame-ancestors 'none'\r\n";

// The bytes of a normal page.
inline std::string PageResponse(const std::string& page) {
  return "Status: 200 OK\r\n" + kActionHeaders + "Content-Type: text/html\r\n" +
         (page.empty() ? std::string() : "Content-Length: " + std::to_string(page.size()) + "\r\n") +
         "Content:\r\n\r\n" + page;
}

}  // namespace testsupport
