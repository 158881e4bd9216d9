// Files as the program needs them: an existence test and a whole read that
// keeps writers out, for the template; a read that tells an absent file from
// an unreadable one and an atomic replacement under a lock, for the settings
// file that many request processes rewrite at once.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace platform {

// What a replacement of a file keeps of it.
struct FileAttributes {
  mode_t mode = 0;  // permission bits, 07777 at most
  uid_t owner = 0;
  gid_t group = 0;
};

// A whole file, read without any lock.
struct FileContent {
  // Unreadable: something is there, but not a regular file this process can
  // read (no right to read it, a folder, a FIFO, a failed read).
  enum class State { Absent, Unreadable, Present };
  State state = State::Absent;
  std::string bytes;          // Present; Unreadable: what a failed read got first
  FileAttributes attributes;  // Present only
  std::string reason;         // Unreadable only: why, for a message
};

class FileSystem {
 public:
  // What a rewrite makes of the file as it is now (never Unreadable): its
  // new bytes, or nothing when it is to stay as it is.
  using Rewrite = std::function<std::optional<std::string>(const FileContent& now)>;

  virtual ~FileSystem() = default;
  // True when something other than a directory exists at `path`.
  virtual bool FileExists(const std::string& path) const = 0;
  // All bytes of the file at `path`, read while writers are kept out.
  // Raises EFOpenError (naming the path and the reason) when the file cannot
  // be opened, is not a regular file, or another process holds it
  // exclusively.
  virtual std::string ReadDenyingWriters(const std::string& path) const = 0;

  // The file at `path` as it is, taking no lock.
  virtual FileContent ReadFile(const std::string& path) const = 0;
  // One rewrite of the file at `path`, atomic among the processes that
  // rewrite it: under an exclusive lock of the folder that holds it, the
  // file is read again and `rewrite` given what is there; new bytes then
  // replace the file whole, so that readers see the old file or the new
  // one, never a part. A replaced file keeps its permission bits, and its
  // owner and group where this process may set them (any owner and group
  // for root; for others their own files, and a group they belong to); a
  // new one gets the umask. A link at `path` stays a link: the file it
  // points to is replaced.
  // False, with the file as it was, when the folder cannot be locked or
  // written, when the file cannot be read (its content would be lost,
  // `rewrite` is not asked), or when this process may not write the file (a
  // rename would need only the folder's permission). True when `rewrite`
  // wants nothing written.
  virtual bool ReplaceFile(const std::string& path, const Rewrite& rewrite) = 0;
};

// The real file system. Writers are kept out of the template with a shared
// flock taken without waiting: a process that holds an exclusive lock makes
// the read fail instead of making the request hang.
class RealFileSystem final : public FileSystem {
 public:
  bool FileExists(const std::string& path) const override;
  std::string ReadDenyingWriters(const std::string& path) const override;
  FileContent ReadFile(const std::string& path) const override;
  bool ReplaceFile(const std::string& path, const Rewrite& rewrite) override;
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
