// The built program's peak memory for large bodies of every shape, measured
// as the child's peak resident size: within three times the body plus
// 4 MiB, with the command going out whole on a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>

#include "tests/process/program.h"
#include "tests/support/pty.h"
#include "tests/support/sanitizers.h"

namespace {

using testsupport::PseudoTerminal;
using testsupport::PageResponse;
using testsupport::Program;

constexpr std::size_t kBody = 16u << 20;

// Writes a body of exactly `size` bytes: `head`, then `unit` as often as it
// fits, then `fill` up to the size. Written in pieces, so that this process
// never holds the body: its resident size would count in the child's.
std::string WriteBody(const Program& program, const std::string& head, const std::string& unit, char fill,
                      std::size_t size) {
  const std::string path = program.dir / "body";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << head;
  std::size_t written = head.size();
  std::string piece;
  for (; written + unit.size() <= size; written += unit.size()) {
    piece += unit;
    if (piece.size() >= 65536) out << std::exchange(piece, {});
  }
  out << piece << std::string(size - written, fill);
  return path;
}

// Reads `count` bytes at the far end of the line, a piece at a time; how
// many of them were `byte`.
std::size_t Drain(PseudoTerminal& line, std::size_t count, char byte) {
  std::size_t got = 0, matching = 0;
  while (got < count) {
    const std::string piece = line.Read(std::min<std::size_t>(count - got, 1u << 20), std::chrono::seconds(60));
    if (piece.empty()) break;
    got += piece.size();
    matching += static_cast<std::size_t>(std::count(piece.begin(), piece.end(), byte));
  }
  return matching;
}

TEST(Memory, PeakStaysWithinThreeTimesTheBodyForEveryShape) {
  if (kUnderAddressSanitizer) GTEST_SKIP() << "AddressSanitizer's shadow memory counts in the resident size";
  struct Shape {
    std::string what, head, unit;
    char fill;
    char sent;               // the byte that reaches the line
    std::size_t sent_count;  // how many of it
  };
  const std::string text = "zentakcommtext=";
  const std::string framed = "hf_on=1&hex_head=";
  const Shape shapes[] = {
      {"many empty fields", text + "A&", "&", '&', 'A', 1},
      {"many tiny fields", text + "A&", "a=1&", '&', 'A', 1},
      {"one huge field", text, "A", 'A', 'A', kBody - text.size()},
      // Decoding cannot share the body's bytes here: the worst case.
      {"one huge field of spaces", text, "+", '+', ' ', kBody - text.size()},
      {"one huge byte list", framed, "0,", ',', '\0', (kBody - framed.size()) / 2},
  };
  for (const auto& shape : shapes) {
    PseudoTerminal line;
    line.OpenSlave();  // the far end stays readable while the program comes and goes
    Program program;
    program.WriteSettings(line.SlavePath());
    program.WriteTemplate("<p><!#SENDMSG></p>\n");
    const std::string body = WriteBody(program, shape.head, shape.unit, shape.fill, kBody);
    auto arrived = std::async(std::launch::async, [&] { return Drain(line, shape.sent_count, shape.sent); });
    const auto result = program.Run({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", std::to_string(kBody)}}, "", [&] {
      const int fd = open(body.c_str(), O_RDONLY);
      dup2(fd, 0);
      close(fd);
    });
    EXPECT_EQ(result.out, PageResponse("<p>Send Com Success</p>\r\n")) << shape.what;
    EXPECT_EQ(arrived.get(), shape.sent_count) << shape.what;
    EXPECT_LE(result.peak_rss_kib, static_cast<long>(3 * (kBody >> 10) + 4096)) << shape.what;
    std::cout << "[ measured ] " << shape.what << ": peak RSS " << result.peak_rss_kib << " KiB for a body of "
              << (kBody >> 10) << " KiB\n";
  }
}

}  // namespace
