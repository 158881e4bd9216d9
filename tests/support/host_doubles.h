// Doubles of the host's facilities, for unit tests, fuzzers and
// benchmarks: an environment, standard input and output, files and the
// error log held in memory, and the audit record kept.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/env.h"
#include "platform/host/files.h"
#include "platform/host/rawio.h"
#include "platform/host/audit.h"
#include "platform/host/errorlog.h"

namespace testsupport {

// An environment held in memory, for tests and fuzzers.
class MemoryEnvironment final : public platform::Environment {
 public:
  MemoryEnvironment() = default;
  MemoryEnvironment(std::initializer_list<std::pair<const std::string, std::string>> list) : vars(list) {}
  std::string Get(const std::string& name) const override;

  std::map<std::string, std::string> vars;
};

// Standard input from memory; every write kept separately, so tests can see
// how the output was cut into writes.
class MemoryIo final : public platform::RawIo {
 public:
  MemoryIo() = default;
  explicit MemoryIo(std::string input) : input(std::move(input)) {}
  long Read(char* buffer, std::size_t size) override;
  void Write(std::string_view bytes) override;
  void EndExchange(bool keep_log) override {
    exchange_ended = true;
    log_kept = keep_log;
  }
  std::string Output() const;

  std::string input;
  std::size_t position = 0;
  std::size_t max_chunk = 0;  // when non-zero, no read returns more than this
  bool fail_reads = false;
  int reads = 0;
  std::vector<std::string> writes;
  bool exchange_ended = false;
  bool log_kept = true;  // as EndExchange was told
};

// Files held in memory, for tests and fuzzers. A folder is the part of a
// path before its last "/"; there are no links, and files have no
// attributes.
class MemoryFileSystem final : public platform::FileSystem {
 public:
  bool FileExists(const std::string& path) const override;
  std::string ReadDenyingWriters(const std::string& path) const override;
  platform::FileContent ReadFile(const std::string& path) const override;
  using platform::FileSystem::ReplaceFile;
  platform::Replacement ReplaceFile(const std::string& path, const Rewrite& rewrite,
                                    platform::timing::Milliseconds lock_wait) override;
  // How long each rewrite was told to wait for its folder's lock.
  std::vector<platform::timing::Milliseconds> lock_waits;

  std::map<std::string, std::string> files;
  std::set<std::string> locked;             // exist, but cannot be opened
  std::set<std::string> unreadable;         // in `files`, but their bytes cannot be read
  std::set<std::string> read_only;          // in `files`, but may not be replaced
  // Folders nothing can be created or renamed in. Their lock is still
  // taken, as on a real read-only folder: a rewrite that wants nothing
  // written succeeds there.
  std::set<std::string> read_only_folders;
  // Folders whose lock another process holds past the wait.
  std::set<std::string> busy_folders;
  // Files someone else edits at every try of a rewrite.
  std::set<std::string> changing;
  // How often each path was read whole (ReadFile, and ReplaceFile's read
  // under the lock).
  mutable std::map<std::string, int> reads;
};

// Keeps every beep the error log is given, in order.
class RecordingLog final : public platform::ErrorLog {
 public:
  struct Beep {
    unsigned type;
    std::string what;
  };
  void MessageBeep(unsigned type, const std::string& what) override { beeps.push_back({type, what}); }
  std::vector<Beep> beeps;
};

// Keeps each record with where it was to go; fails every one with
// `failure` when that is set.
class RecordingAudit final : public platform::AuditLog {
 public:
  struct Entry {
    std::string target, line;
  };
  std::optional<std::string> Append(const std::string& target, std::string_view line) override {
    entries.push_back({target, std::string(line)});
    return failure;
  }
  std::vector<Entry> entries;
  std::optional<std::string> failure;
};

}  // namespace testsupport
