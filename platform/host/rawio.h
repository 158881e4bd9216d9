// Raw standard input and output: the two byte channels of the CGI exchange.
// No buffering, no newline translation.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class RawIo {
 public:
  virtual ~RawIo() = default;
  // Reads up to `size` bytes from standard input. Returns the count read,
  // 0 at end of input, or -1 when the read failed.
  virtual long Read(char* buffer, std::size_t size) = 0;
  // Writes the bytes to standard output as one write. Failures are not
  // reported: a server that went away cannot be told anything anyway.
  virtual void Write(std::string_view bytes) = 0;
  // Ends the exchange with the web server: standard input and output are
  // let go, so the server sees the answer complete, whatever the process
  // still does before it exits. Later reads find nothing, later writes go
  // nowhere. Standard error stays open for log lines only when `keep_log`:
  // Apache's mod_cgi finishes the answer only once the program has let go
  // of standard error too.
  virtual void EndExchange(bool keep_log) = 0;
};

// Whether the web server has let go of the channel it reads this process's
// answer from (descriptor 1: the read end of its pipe closed, or its
// socket shut): nobody will read the answer any more. Looks without
// waiting.
bool AnswerUnwanted();

// File descriptors 0 and 1 of this process.
class ProcessIo final : public RawIo {
 public:
  long Read(char* buffer, std::size_t size) override;
  void Write(std::string_view bytes) override;
  // Points descriptors 0 and 1 (and 2 unless `keep_log`) at /dev/null
  // rather than closing them, so that no file opened later takes one and a
  // stray write lands in it.
  // Both: a server may hand the program one socket as both (Apache's
  // mod_cgid does), and the answer ends only when the last is let go.
  // Where /dev/null cannot be opened, both stay as they are. From here on
  // SIGTERM, SIGINT and SIGHUP are held until the process ends: servers
  // send one to a program still running after its answer, and what is left
  // to do is short and bounded.
  void EndExchange(bool keep_log) override;
};


}  // namespace platform
