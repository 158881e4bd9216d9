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
};

// File descriptors 0 and 1 of this process.
class ProcessIo final : public RawIo {
 public:
  long Read(char* buffer, std::size_t size) override;
  void Write(std::string_view bytes) override;
};


}  // namespace platform
