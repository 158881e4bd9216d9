// The real file system: existence tests, the template's read, and the
// settings file's read and replacement.
//
// Many CGI processes may end their requests at once and each rewrites the
// settings file, so a replacement never writes into the file itself: it
// builds the new content in a temporary file beside it and renames that over
// the file. Readers therefore see either the old or the new file, whole, and
// a crash leaves at worst a stray temporary file.
//
// Writers take an exclusive flock on the folder that holds the file. The
// folder is the one object that stays put while the file is replaced (a
// lock on the file itself would be held on an inode the next rename
// discards), and locking it needs no lock file that could be left behind or
// could not be created. Readers take no lock at all, and neither do editors:
// right before the rename a writer looks whether the file is still the one
// it read, and merges again from an edit made meanwhile instead of undoing
// it.
#include "platform/host/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/host/descriptor.h"
#include "platform/runtime/codepage.h"
#include "platform/runtime/exceptions.h"

namespace platform {
namespace {

[[noreturn]] void RaiseOpenError(const std::string& path, const std::string& reason) {
  throw EFOpenError("Cannot open file \"" + ExpandFileName(path) + "\". " + reason);
}

// Reads everything left in `fd` into `bytes`, straight into the string sized
// by `expected` and one byte more to see the end: a buffer on the stack would
// cost fresh pages of it, and a copy, in every request. A file that grows
// meanwhile is read whole. False (errno set) when a read fails.
bool ReadToEnd(int fd, std::size_t expected, std::string& bytes) {
  bytes.assign(expected + 1, '\0');
  std::size_t size = 0;
  for (;;) {
    if (size == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t n = ::read(fd, bytes.data() + size, bytes.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  bytes.resize(size);
  return true;
}

// A settings file that is a symbolic link stays one: the new content
// replaces the file it points to.
std::string ResolveLink(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteAll(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The replacement keeps the old file's permission bits exactly. Its owner
// and group are kept where this process may set them: root may set any,
// others only their own user and a group they are in. Where it may not,
// the file belongs to the writing user, as any rewrite by rename does. The
// new file's own owner and group are looked at rather than assumed: in a
// folder with the set-group-ID bit it takes the folder's group.
bool TakeOverAttributes(int fd, const FileAttributes& old) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return false;
  if (now.st_uid != old.owner || now.st_gid != old.group) {
    // Not allowed to give the file away: then the group alone, when this
    // user belongs to it; failing that, the file stays the writing user's,
    // as any rewrite by rename leaves it.
    if (::fchown(fd, old.owner, old.group) != 0) {
      [[maybe_unused]] const int group_kept = ::fchown(fd, static_cast<uid_t>(-1), old.group);
    }
  }
  // After the owner: a change of owner clears the set-ID bits.
  return ::fchmod(fd, old.mode) == 0;
}

// What tells one version of a file from another without reading it: an
// edit by rename brings another inode, one in place another size or time.
struct Identity {
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
};

Identity IdentityOf(const struct stat& info) {
  return {true, info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

bool Same(const Identity& a, const Identity& b) {
  if (a.present != b.present) return false;
  return !a.present || (a.device == b.device && a.inode == b.inode && a.size == b.size &&
                        a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec);
}

// The file at `name` as it stands, not followed if it is a link: the path
// was resolved before the read. Nothing when it cannot be looked at, which
// counts as a change.
std::optional<Identity> IdentityAt(int folder, const std::string& name) {
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return IdentityOf(info);
  if (errno == ENOENT) return Identity{};
  return std::nullopt;
}

// The file at `path`, and which version of it was read.
FileContent Read(const std::string& path, Identity& seen) {
  FileContent file;
  // O_NONBLOCK: a FIFO at the path must not hang the request.
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) {
    if (errno != ENOENT) {
      file.state = FileContent::State::Unreadable;
      file.reason = std::strerror(errno);
    }
    return file;
  }
  file.state = FileContent::State::Unreadable;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    file.reason = std::strerror(errno);
    return file;
  }
  if (!S_ISREG(info.st_mode)) {
    file.reason = "Not a regular file";
    return file;
  }
  if (!ReadToEnd(fd.get(), static_cast<std::size_t>(info.st_size), file.bytes)) {
    file.reason = std::strerror(errno);
    return file;
  }
  file.attributes = {static_cast<mode_t>(info.st_mode & 07777), info.st_uid, info.st_gid};
  file.state = FileContent::State::Present;
  seen = IdentityOf(info);
  return file;
}

// True when the file at `name` (not followed if it is a link) is still the
// version `read` as `seen`: the same inode, size and time, and the same
// bytes, since an edit in place that keeps the size within one tick of the
// file system's clock changes nothing else. Absent counts when it was.
bool Holds(int folder, const std::string& name, const FileContent& read, const Identity& seen) {
  const Descriptor fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return errno == ENOENT && !seen.present;
  struct stat info {};
  std::string bytes;
  return ::fstat(fd.get(), &info) == 0 && Same(seen, IdentityOf(info)) &&
         ReadToEnd(fd.get(), static_cast<std::size_t>(info.st_size), bytes) && bytes == read.bytes;
}

enum class Swap { Done, Changed, Failed };

// Puts the new file `temp` in the place of `name` when `name` is still the
// version that was read (`seen`). Looking first and renaming after are two
// steps, so the rename is an exchange: whatever it took out of the path is
// looked at once more, and an edit saved in between goes back in place
// instead of being lost. Changed: the file is someone else's edit, and
// `temp` is gone. Failed: errno says why. A file system that cannot
// exchange gets a plain rename after the look.
Swap SwapIn(int folder, const std::string& temp, const std::string& name, const FileContent& read,
            const Identity& seen) {
  const std::optional<Identity> ours = IdentityAt(folder, temp);
  if (!ours || !Holds(folder, name, read, seen)) {
    (void)::unlinkat(folder, temp.c_str(), 0);
    return Swap::Changed;
  }
  const unsigned flags = seen.present ? RENAME_EXCHANGE : RENAME_NOREPLACE;
  if (::renameat2(folder, temp.c_str(), folder, name.c_str(), flags) != 0) {
    if (errno == EINVAL) {
      return ::renameat(folder, temp.c_str(), folder, name.c_str()) == 0 ? Swap::Done : Swap::Failed;
    }
    if (errno != ENOENT && errno != EEXIST) return Swap::Failed;
    (void)::unlinkat(folder, temp.c_str(), 0);  // the file vanished, or one appeared
    return Swap::Changed;
  }
  if (!seen.present) return Swap::Done;
  if (Holds(folder, temp, read, seen)) {
    (void)::unlinkat(folder, temp.c_str(), 0);
    return Swap::Done;
  }
  // An edit came in between: it goes back. Should yet another have come
  // since, the newest is the one that stays.
  (void)::renameat2(folder, temp.c_str(), folder, name.c_str(), RENAME_EXCHANGE);
  const std::optional<Identity> left = IdentityAt(folder, temp);
  if (left && left->present && left->inode != ours->inode) {
    (void)::renameat(folder, temp.c_str(), folder, name.c_str());
  }
  (void)::unlinkat(folder, temp.c_str(), 0);
  return Swap::Changed;
}

Replacement Failure(int error) { return {Replacement::Outcome::Failed, std::strerror(error)}; }

// Writes `bytes` to the temporary file `temp` in the folder, made durable
// and with the old file's attributes, ready to be renamed. The caller holds
// the folder's lock, so one fixed temporary name serves every writer; a
// stray one left by a writer that died is removed first rather than
// trusted. False (errno set) with no temporary file left.
bool WriteTemporary(int folder, const std::string& temp, const std::string& bytes, const FileContent& old) {
  (void)::unlinkat(folder, temp.c_str(), 0);
  const bool existed = old.state == FileContent::State::Present;
  const mode_t mode = existed ? (old.attributes.mode & 0777) : 0666;  // a new file gets the umask
  Descriptor fd(::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return false;
  errno = EIO;  // a write that takes nothing sets none
  // fsync before the rename: otherwise a crash could leave the new name on
  // a file whose bytes never reached the disk.
  if (WriteAll(fd.get(), bytes) && (!existed || TakeOverAttributes(fd.get(), old.attributes)) &&
      ::fsync(fd.get()) == 0 && fd.Close()) {
    return true;
  }
  const int error = errno;
  (void)::unlinkat(folder, temp.c_str(), 0);
  errno = error;
  return false;
}

// Takes the folder's exclusive lock, trying without blocking until `wait`
// has passed: a process that holds it for ever must not keep the request's
// process alive with it.
Replacement LockFolder(int folder, timing::Clock& clock, timing::Milliseconds wait) {
  constexpr timing::Milliseconds kRetry{5};
  timing::Countdown countdown(clock, wait);
  for (;;) {
    if (::flock(folder, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Failure(errno);
    if (wait.count() == 0) return {Replacement::Outcome::LockTimedOut, "another process holds the folder's lock"};
    if (!countdown.Pause(kRetry)) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
      return {Replacement::Outcome::LockTimedOut,
              "the folder's lock could not be had within " + std::to_string(seconds) + " s"};
    }
  }
}

}  // namespace

bool RealFileSystem::FileExists(const std::string& path) const {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string RealFileSystem::ReadDenyingWriters(const std::string& path) const {
  // O_NONBLOCK so that a FIFO does not wait for a writer; a non-regular file
  // is refused right after.
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file.valid()) RaiseOpenError(path, std::strerror(errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) RaiseOpenError(path, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) RaiseOpenError(path, "Not a regular file.");
  if (::flock(file.get(), LOCK_SH | LOCK_NB) != 0) {
    RaiseOpenError(path, errno == EWOULDBLOCK ? "The file is locked by another process." : std::strerror(errno));
  }

  std::string bytes;
  if (!ReadToEnd(file.get(), static_cast<std::size_t>(st.st_size), bytes)) RaiseOpenError(path, std::strerror(errno));
  return bytes;
}

FileContent RealFileSystem::ReadFile(const std::string& path) const {
  Identity ignored;
  return Read(path, ignored);
}

Replacement RealFileSystem::ReplaceFile(const std::string& path, const Rewrite& rewrite,
                                        timing::Milliseconds lock_wait) {
  // A link is followed, so that a file kept elsewhere (/etc) stays where
  // it is and stays linked; a failure names that file.
  const std::string target = ResolveLink(path);
  Replacement result = ReplaceTarget(target, rewrite, lock_wait);
  result.target = target;
  return result;
}

Replacement RealFileSystem::ReplaceTarget(const std::string& target, const Rewrite& rewrite,
                                          timing::Milliseconds lock_wait) {
  const Descriptor folder(::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return Failure(errno);
  if (Replacement locked = LockFolder(folder.get(), clock_, lock_wait); !locked) return locked;
  const std::string name = BaseName(target);
  const std::string temp = "." + name + ".new";
  for (int tries = 0; tries < kRewriteTries; ++tries) {
    Identity seen;
    const FileContent now = Read(target, seen);
    if (now.state == FileContent::State::Unreadable) return {Replacement::Outcome::Failed, now.reason};
    const std::optional<std::string> bytes = rewrite(now);
    if (!bytes) return {};
    // The rename needs only the folder's permission; a read-only file must
    // still refuse the write.
    if (now.state == FileContent::State::Present && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      if (errno == ENOENT) continue;  // gone since the read: merge again from what is there now
      return Failure(errno);
    }
    if (!WriteTemporary(folder.get(), temp, *bytes, now)) return Failure(errno);
    // An editor takes no lock: a file changed since the read (the fsync
    // above may take long) gets its edit merged instead of undone.
    const Swap swap = SwapIn(folder.get(), temp, name, now, seen);
    if (swap == Swap::Failed) {
      const int error = errno;
      (void)::unlinkat(folder.get(), temp.c_str(), 0);
      return Failure(error);
    }
    if (swap == Swap::Done) {
      // Makes the rename itself durable. Every process already sees the
      // new file, so a failure here is no failed write and is not reported.
      (void)::fsync(folder.get());
      return {};
    }
  }
  return {Replacement::Outcome::KeptChanging, "the file kept changing and was left as it is"};
}


// Asked for at the start of a request and again at its end: read once, as
// the program does not move while it runs.
std::string ExecutablePath() {
  static const std::string path = [] {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }();
  return path;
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
