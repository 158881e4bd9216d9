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
  // Ends standard output: the web server sees the answer complete, whatever
  // the process still does before it exits. Later writes go nowhere.
  // Standard error stays open for log lines.
  virtual void CloseOutput() = 0;
};

// File descriptors 0 and 1 of this process.
class ProcessIo final : public RawIo {
 public:
  long Read(char* buffer, std::size_t size) override;
  void Write(std::string_view bytes) override;
  // Points descriptor 1 at /dev/null rather than closing it, so that no
  // file opened later takes descriptor 1 and a stray write lands in it.
  // Where /dev/null cannot be opened, standard output stays as it is.
  void CloseOutput() override;
};


}  // namespace platform
