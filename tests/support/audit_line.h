// The audit record's line read back as a reader of such logs would, by
// another road than the code that writes it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

using AuditPairs = std::vector<std::pair<std::string, std::string>>;

// Every key of a line, in its order.
inline const std::vector<std::string> kAuditKeys = {"time", "addr",     "user",   "host",    "device", "command",
                                                    "sent", "sent_hex", "answer", "outcome", "status", "ms"};

// A line read back as a reader of such logs would: key=value pairs split
// at blanks, a quoted value up to its closing quote with its escapes read.
// Nothing for a line that is not that.
inline std::optional<AuditPairs> ParseAuditLine(const std::string& line) {
  AuditPairs pairs;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t equals = line.find('=', at);
    if (equals == std::string::npos) return std::nullopt;
    std::string key = line.substr(at, equals - at), value;
    at = equals + 1;
    if (at < line.size() && line[at] == '"') {
      for (++at;; ++at) {
        if (at >= line.size()) return std::nullopt;
        if (line[at] == '"') break;
        if (line[at] == '\\') {
          ++at;
          if (at < line.size() && line[at] == 'x') {
            value += static_cast<char>(std::stoi(line.substr(at + 1, 2), nullptr, 16));
            at += 2;
            continue;
          }
        }
        value += line[at];
      }
      ++at;
    } else {
      const std::size_t blank = line.find(' ', at);
      value = line.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
      at += value.size();
    }
    pairs.emplace_back(std::move(key), std::move(value));
    if (at < line.size() && line[at++] != ' ') return std::nullopt;
  }
  return pairs;
}

}  // namespace testsupport
