// Files on the real file system: existence, a whole read under a shared
// lock, the executable's path, and path helpers.
#include "platform/host/files.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/runtime/codepage.h"
#include "platform/runtime/exceptions.h"

namespace platform {
namespace {

[[noreturn]] void RaiseOpenError(const std::string& path, const std::string& reason) {
  throw EFOpenError("Cannot open file \"" + ExpandFileName(path) + "\". " + reason);
}

// Closes the descriptor on every way out of the read.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool RealFileSystem::FileExists(const std::string& path) const {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string RealFileSystem::ReadDenyingWriters(const std::string& path) const {
  // O_NONBLOCK so that a FIFO does not wait for a writer; a non-regular file
  // is refused right after.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) RaiseOpenError(path, std::strerror(errno));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) RaiseOpenError(path, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) RaiseOpenError(path, "Not a regular file.");
  if (::flock(file.fd, LOCK_SH | LOCK_NB) != 0) {
    RaiseOpenError(path, errno == EWOULDBLOCK ? "The file is locked by another process." : std::strerror(errno));
  }

  // Read straight into the result, sized by the file and one byte more to
  // see its end: a buffer on the stack would cost fresh pages of it, and a
  // copy, in every request. A file that grows meanwhile is read whole.
  std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t size = 0;
  for (;;) {
    if (size == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t n = ::read(file.fd, bytes.data() + size, bytes.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseOpenError(path, std::strerror(errno));
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  bytes.resize(size);
  return bytes;
}

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

std::string ExpandFileName(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return path;
  std::string dir(cwd);
  return dir == "/" ? "/" + path : dir + "/" + path;
}

}  // namespace platform

namespace platform {

std::string ChangeFileExt(const std::string& path, const std::string& extension) {
  std::size_t dot = std::string::npos;
  for (std::size_t i = 0; i < path.size(); i += CharLength(path, i)) {
    if (path[i] == '/') dot = std::string::npos;
    else if (path[i] == '.') dot = i;
  }
  return (dot == std::string::npos ? path : path.substr(0, dot)) + extension;
}

}  // namespace platform
