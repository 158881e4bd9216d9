// The host's facilities held in memory.
#include "tests/support/host_doubles.h"

#include <algorithm>
#include <cstring>

#include "platform/runtime/exceptions.h"

namespace testsupport {
namespace {

[[noreturn]] void RaiseOpenError(const std::string& path, const std::string& reason) {
  throw EFOpenError("Cannot open file \"" + platform::ExpandFileName(path) + "\". " + reason);
}

}  // namespace

std::string MemoryEnvironment::Get(const std::string& name) const {
  auto it = vars.find(name);
  return it == vars.end() ? std::string() : it->second;
}

long MemoryIo::Read(char* buffer, std::size_t size) {
  ++reads;
  if (fail_reads) return -1;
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
  if (locked.count(path)) RaiseOpenError(path, "The file is locked by another process.");
  auto it = files.find(path);
  if (it == files.end()) RaiseOpenError(path, "No such file or directory");
  return it->second;
}

}  // namespace testsupport
