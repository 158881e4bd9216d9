// The audit line, whatever a request's names, headers, reason and bytes
// hold: one line of printable ASCII, which a reader splits back into the
// twelve pairs in their order with every value as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/support/audit_line.h"
#include "tests/support/fuzz_pieces.h"
#include "uMain/audit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto p = testsupport::FuzzPieces(std::string_view(reinterpret_cast<const char*>(data), size), 7);
  // p: addr, user, host, device, command, outcome, then the bytes sent
  // (zero bytes and all).
  audit::Record record;
  record.unix_ms = static_cast<std::int64_t>(size) * 7919;
  record.addr = p[0];
  record.user = p[1];
  record.host = p[2];
  record.device = p[3];
  record.command = p[4];
  record.outcome = p[5];
  record.sent = p[6];
  record.bytes = size % 2 == 0;
  record.answer = size;
  record.status = 200 + static_cast<int>(size % 400);
  record.ms = static_cast<std::int64_t>(size);
  const std::string line = audit::Line(record);
  for (const char c : line) {
    if (c < 0x20 || c > 0x7E) std::abort();
  }
  const auto pairs = testsupport::ParseAuditLine(line);
  if (!pairs || pairs->size() != testsupport::kAuditKeys.size()) std::abort();
  std::string hex;
  if (record.bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (const char c : record.sent.substr(0, audit::kShownBytes)) {
      hex += kDigits[static_cast<unsigned char>(c) >> 4];
      hex += kDigits[static_cast<unsigned char>(c) & 15];
    }
  }
  const std::string values[] = {audit::Rfc3339(record.unix_ms), p[0], p[1], p[2], p[3], p[4],
                                std::to_string(p[6].size()), hex, std::to_string(size), p[5],
                                std::to_string(record.status), std::to_string(size)};
  for (std::size_t k = 0; k < pairs->size(); ++k) {
    if ((*pairs)[k].first != testsupport::kAuditKeys[k] || (*pairs)[k].second != values[k]) std::abort();
  }
  return 0;
}
