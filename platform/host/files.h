// Files as the program needs them: an existence test and a whole read that
// keeps writers out, for the template; a read that tells an absent file from
// an unreadable one and an atomic replacement under a lock, for the settings
// file that many request processes rewrite at once.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/runtime/timing.h"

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

// How a rewrite of a file ended. Converts to true when it is done: the new
// bytes are in place, or none were wanted.
struct Replacement {
  enum class Outcome {
    Done,
    Failed,        // the folder or the file could not be read, locked or written
    LockTimedOut,  // another process held the folder's lock throughout the wait
    KeptChanging,  // someone else changed the file at each try; it was left alone
  };
  Outcome outcome = Outcome::Done;
  std::string reason;  // not Done: why, in English, for a message ("Permission denied")
  // The file the rewrite was for: the path, or the file a link there points
  // to; empty where the file system has no links.
  std::string target = {};

  explicit operator bool() const { return outcome == Outcome::Done; }
};

// The longest a rewrite waits for its folder's lock, and how many times it
// reads, rewrites and writes the file before it gives up on one that keeps
// changing under it.
constexpr std::chrono::seconds kFolderLockWait{2};
constexpr int kRewriteTries = 3;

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
  // The lock is waited for at most `lock_wait` (kFolderLockWait unless
  // told; 0 tries once): LockTimedOut, with the file as it was, when
  // another process holds it that long.
  // Editors take no lock: when the file at the path is no longer the one
  // that was read (another file, other bytes, another size or time,
  // appeared or vanished) right before the new one would take its place,
  // it is read and `rewrite` asked
  // again, up to kRewriteTries times in all; then KeptChanging, with the
  // file as the last edit left it. `rewrite` may thus be asked more than
  // once, and answers from `now` alone. The new file takes the old one's
  // place by an exchange, and what the exchange took out is looked at once
  // more: an edit saved between the last look and the exchange is put back
  // (readers may see the new file for those microseconds), and counts as a
  // change. A file system that cannot exchange gets a plain rename, and
  // there such an edit is still replaced.
  // Failed, with the file as it was, when the folder cannot be locked or
  // written, when the file cannot be read (its content would be lost,
  // `rewrite` is not asked), or when this process may not write the file (a
  // rename would need only the folder's permission). Done when `rewrite`
  // wants nothing written.
  virtual Replacement ReplaceFile(const std::string& path, const Rewrite& rewrite, timing::Milliseconds lock_wait) = 0;
  Replacement ReplaceFile(const std::string& path, const Rewrite& rewrite) {
    return ReplaceFile(path, rewrite, kFolderLockWait);
  }
};

// The real file system. Writers are kept out of the template with a shared
// flock taken without waiting: a process that holds an exclusive lock makes
// the read fail instead of making the request hang.
class RealFileSystem final : public FileSystem {
 public:
  // `clock` is what a rewrite waits for its folder's lock on: a test puts
  // one of its own here to reach the deadline without waiting for it.
  explicit RealFileSystem(timing::Clock& clock = timing::MonotonicClock()) : clock_(clock) {}
  bool FileExists(const std::string& path) const override;
  std::string ReadDenyingWriters(const std::string& path) const override;
  FileContent ReadFile(const std::string& path) const override;
  using FileSystem::ReplaceFile;
  Replacement ReplaceFile(const std::string& path, const Rewrite& rewrite, timing::Milliseconds lock_wait) override;

 private:
  Replacement ReplaceTarget(const std::string& target, const Rewrite& rewrite, timing::Milliseconds lock_wait);

  timing::Clock& clock_;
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
