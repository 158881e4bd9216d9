// Files as the page flow needs them: an existence test and a whole read
// that keeps writers out while it runs.
#pragma once

#include <map>
#include <set>
#include <string>

namespace platform {

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // True when something other than a directory exists at `path`.
  virtual bool FileExists(const std::string& path) const = 0;
  // All bytes of the file at `path`, read while writers are kept out.
  // Raises EFOpenError (naming the path and the reason) when the file cannot
  // be opened, is not a regular file, or another process holds it
  // exclusively.
  virtual std::string ReadDenyingWriters(const std::string& path) const = 0;
};

// The real file system. Writers are kept out with a shared flock taken
// without waiting: a process that holds an exclusive lock makes the read
// fail instead of making the request hang.
class RealFileSystem final : public FileSystem {
 public:
  bool FileExists(const std::string& path) const override;
  std::string ReadDenyingWriters(const std::string& path) const override;
};


// Full path of the running executable (/proc/self/exe).
std::string ExecutablePath();

// `path` made absolute against the working directory, as messages show it.
std::string ExpandFileName(const std::string& path);

}  // namespace platform

namespace platform {

// `path` with its extension (from the last "." after the last "/") replaced
// by `extension`, or `extension` appended when it has none. The second byte
// of a double-byte character is never taken for "." or "/".
std::string ChangeFileExt(const std::string& path, const std::string& extension);

}  // namespace platform
