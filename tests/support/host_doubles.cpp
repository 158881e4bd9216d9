// The host's facilities held in memory.
#include "tests/support/host_doubles.h"

#include <algorithm>
#include <cstring>

#include "platform/runtime/exceptions.h"

namespace testsupport {
namespace {

// Throws on every path. ReadDenyingWriters relies on that: it dereferences its iterator right
// after the check that calls this.
[[noreturn]] void RaiseOpenError(const std::string& path, const std::string& reason) {
  throw EFOpenError("Cannot open file \"" + platform::ExpandFileName(path) + "\". " + reason);
}

}  // namespace

// An unset name and one set to an empty value both come back as an empty string.
std::string MemoryEnvironment::Get(const std::string& name) const {
  auto it = vars.find(name);
  return it == vars.end() ? std::string() : it->second;
}

long MemoryIo::Read(char* buffer, std::size_t size) {
  ++reads;
  // A failed read is counted in `reads` but leaves `position` alone, so input resumes where it
  // stopped once the flag is cleared.
  if (fail_reads) return -1;
  // With 10 bytes of input and `position` at 8, a request for 4096 gives 2, and the next gives 0,
  // the end of input. `position` must not pass the input's size, or the unsigned subtraction
  // wraps.
  std::size_t n = std::min(size, input.size() - position);
  if (max_chunk) n = std::min(n, max_chunk);
  std::memcpy(buffer, input.data() + position, n);
  position += n;
  return static_cast<long>(n);
}

void MemoryIo::Write(std::string_view bytes) { writes.emplace_back(bytes); }

std::string MemoryIo::Output() const {
  std::string all;
  for (const auto& w : writes) all += w;
  return all;
}

bool MemoryFileSystem::FileExists(const std::string& path) const {
  return files.count(path) || locked.count(path);
}

std::string MemoryFileSystem::ReadDenyingWriters(const std::string& path) const {
  // Checked before the lookup, because a locked path need not have an entry in `files`.
  if (locked.count(path)) RaiseOpenError(path, "The file is locked by another process.");
  if (unreadable.count(path)) RaiseOpenError(path, "Permission denied");
  auto it = files.find(path);
  if (it == files.end()) RaiseOpenError(path, "No such file or directory");
  return it->second;
}

platform::FileContent MemoryFileSystem::ReadFile(const std::string& path) const {
  platform::FileContent file;
  // Counted before the outcome is known, so failed reads and missing files count too.
  ++reads[path];
  if (locked.count(path) || unreadable.count(path)) {
    file.state = platform::FileContent::State::Unreadable;
    file.reason = locked.count(path) ? "The file is locked by another process." : "Permission denied";
  } else if (auto it = files.find(path); it != files.end()) {
    file.state = platform::FileContent::State::Present;
    file.bytes = it->second;
  }
  return file;
}

platform::Replacement MemoryFileSystem::ReplaceFile(const std::string& path, const Rewrite& rewrite,
                                                    platform::timing::Milliseconds lock_wait) {
  using Outcome = platform::Replacement::Outcome;
  const std::size_t slash = path.rfind('/');
  // "a.ini" gives ".", "/a.ini" gives "/" and "/etc/a.ini" gives "/etc"; the folder sets must hold
  // names in this form to match.
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  lock_waits.push_back(lock_wait);
  if (busy_folders.count(folder)) {
    return {Outcome::LockTimedOut, lock_wait.count() == 0 ? "another process holds the folder's lock"
                                                          : "the folder's lock could not be had within 2 s"};
  }
  const platform::FileContent now = ReadFile(path);
  if (now.state == platform::FileContent::State::Unreadable) return {Outcome::Failed, now.reason};
  const std::optional<std::string> bytes = rewrite(now);
  if (!bytes) return {};
  if (read_only.count(path) || read_only_folders.count(folder)) return {Outcome::Failed, "Permission denied"};
  // By now `rewrite` has run once, but its bytes are dropped and the stored file stays as it was.
  if (changing.count(path)) return {Outcome::KeptChanging, "the file kept changing and was left as it is"};
  files[path] = *bytes;
  return {};
}

}  // namespace testsupport
