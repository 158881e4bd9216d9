// The whole request cycle in memory: the fuzzer's bytes are the CGI
// variables, the body, the template and the settings file, all held in
// doubles, with the error log and the serial line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cgi/application.h"
#include "cgi/fields.h"
#include "platform/profile/profile_text.h"
#include "tests/support/comm_recording.h"
#include "tests/support/fuzz_pieces.h"
#include "tests/support/host_doubles.h"
#include "uMain/uMain.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto p = testsupport::FuzzPieces(std::string_view(reinterpret_cast<const char*>(data), size), 7);
  // The announced length is kept small: a buffer of it is reserved whole.
  std::string length = p[2].substr(0, 6);
  testsupport::MemoryEnvironment env{{"REQUEST_METHOD", p[0]},
                                  {"QUERY_STRING", p[1]},
                                  {"CONTENT_LENGTH", length},
                                  {"PATH_INFO", p[3]},
                                  {"SERVER_PROTOCOL", "HTTP/1.1"}};
  testsupport::MemoryIo io(p[5]);
  testsupport::MemoryFileSystem files;
  const std::string exe = "/srv/cgi-bin/corvane";
  files.files[exe + ".html"] = p[4];
  // A seventh piece is the settings file as the request finds it; without
  // one the request starts by creating it.
  if (!p[6].empty()) files.files[exe + ".txt"] = p[6];
  testsupport::RecordingLog log;
  testsupport::RecordingComm comm;
  platform::Host host{env, io, files, log, [&] { return exe; }, &comm};
  {
    TCGIApplication app(host);
    app.CreateForm<TwmMain>();
    app.Run();
  }
  const std::string out = io.Output();
  if (out.rfind("Status: ", 0) != 0) std::abort();
  // The server error reply comes before the action: nothing went to the
  // line. A settings file that could not be read stays as it was. (A
  // template may hold any words, so only the status line tells.)
  const bool server_error = out.rfind("Status: 500", 0) == 0;
  if (server_error && !comm.Calls().empty()) std::abort();
  // A settings file the program cannot read (UTF-16 text is the kind the
  // memory file system can hold) gives that reply and stays as it was. The
  // reply's words are no test of it: the path, echoed in an error page, may
  // hold any words.
  if (!p[6].empty() && platform::IsUtf16Text(p[6]) && (!server_error || files.files[exe + ".txt"] != p[6])) {
    std::abort();
  }
  // So does a settings file that names no port: the program never guesses
  // one. And a body shorter than its announced length sends nothing.
  if (!p[6].empty() && !platform::FindProfileValue(p[6], "RS232C", "portname") &&
      (!server_error || files.files[exe + ".txt"] != p[6])) {
    std::abort();
  }
  const std::int32_t announced = cgi::ContentLengthFromText(length);
  if (announced > 0 && p[5].size() < static_cast<std::size_t>(announced) && !server_error) std::abort();
  return 0;
}
