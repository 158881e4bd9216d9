// The settings file on disk. Many CGI processes may end their requests at
// once and each rewrites the file, so a commit never writes into the file
// itself: it builds the new content in a temporary file beside it and
// renames that over the file. Readers therefore see either the old or the
// new file, whole, and a crash leaves at worst a stray temporary file.
//
// Writers take an exclusive flock on the folder that holds the file. The
// folder is the one object that stays put while the file is replaced (a
// lock on the file itself would be held on an inode the next rename
// discards), and locking it needs no lock file that could be left behind or
// could not be created. Readers take no lock at all.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/runtime/exceptions.h"
#include "platform/profile/inifile.h"
#include "platform/profile/profile_text.h"
#include "platform/runtime/strconv.h"

namespace {

// What the private-profile reader returns through a 2048-byte buffer.
constexpr std::size_t kMaxValueBytes = 2047;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and says whether the close succeeded, for written files.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

struct FileContent {
  enum class State { Absent, Present, Unreadable };
  State state = State::Absent;
  std::string bytes;
  struct stat info {};
};

FileContent ReadFile(const std::string& path) {
  FileContent file;
  // O_NONBLOCK: a FIFO at the path must not hang the request.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    file.state = errno == ENOENT ? FileContent::State::Absent : FileContent::State::Unreadable;
    return file;
  }
  file.state = FileContent::State::Unreadable;
  if (::fstat(fd.get(), &file.info) != 0 || !S_ISREG(file.info.st_mode)) return file;
  // Straight into the result, sized by the file and one byte more to see its
  // end: no buffer on the stack to fault in, no copy. A file that grows
  // meanwhile is read whole.
  file.bytes.assign(static_cast<std::size_t>(file.info.st_size) + 1, '\0');
  std::size_t size = 0;
  for (;;) {
    if (size == file.bytes.size()) file.bytes.resize(file.bytes.size() * 2);
    const ssize_t n = ::read(fd.get(), file.bytes.data() + size, file.bytes.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return file;
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  file.bytes.resize(size);
  file.state = FileContent::State::Present;
  return file;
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
// and group are kept where this process may set them; where it may not,
// the file belongs to the writing user, as any rewrite by rename does.
bool TakeOverAttributes(int fd, const struct stat& old) {
  if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  }
  return ::fchmod(fd, old.st_mode & 07777) == 0;
}

// Writes `bytes` to a temporary file in the folder and renames it over
// `name`. The caller holds the folder's lock, so one fixed temporary name
// serves every writer; a stray one left by a writer that died is removed
// first rather than trusted.
bool ReplaceFile(int folder, const std::string& name, const std::string& bytes, const FileContent& old) {
  const std::string temp = "." + name + ".new";
  (void)::unlinkat(folder, temp.c_str(), 0);
  const bool existed = old.state == FileContent::State::Present;
  const mode_t mode = existed ? (old.info.st_mode & 0777) : 0666;  // a new file gets the umask
  Descriptor fd(::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) return false;
  // fsync before the rename: otherwise a crash could leave the new name on
  // a file whose bytes never reached the disk.
  const bool written = WriteAll(fd.get(), bytes) && (!existed || TakeOverAttributes(fd.get(), old.info)) &&
                       ::fsync(fd.get()) == 0 && fd.Close();
  if (!written || ::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) {
    (void)::unlinkat(folder, temp.c_str(), 0);
    return false;
  }
  // Makes the rename itself durable. Every process already sees the new
  // file, so a failure here is no failed write and is not reported.
  (void)::fsync(folder);
  return true;
}

bool LockFolder(const Descriptor& folder) {
  if (folder.get() < 0) return false;
  while (::flock(folder.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

TIniFile::TIniFile(std::string path) : path_(std::move(path)) {}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& default_value) const {
  // One pass reads the file once: the keys of a pass come from one
  // version of it, and the eight reads of a request cost one open.
  if (!read_bytes_) read_bytes_ = ReadFile(path_).bytes;
  std::string value = platform::FindProfileValue(WithPendingWrites(*read_bytes_), section, key).value_or(default_value);
  if (value.size() > kMaxValueBytes) value.resize(kMaxValueBytes);
  return value;
}

std::int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key,
                                   std::int32_t default_value) const {
  std::string text = ReadString(section, key, "");
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.replace(0, 2, "$");
  return platform::ParseInt32(text).value_or(default_value);
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  if (!platform::CanStoreProfileValue(section, key, value)) RaiseCannotWrite();
  pending_.push_back({section, key, value});
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, std::int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::UpdateFile() {
  if (pending_.empty()) return;
  const std::string target = ResolveLink(path_);

  // The usual end of a request writes back what it read: seen without the
  // lock, such a pass needs neither the lock nor a write.
  const FileContent seen = ReadFile(target);
  if (seen.state == FileContent::State::Present && WithPendingWrites(seen.bytes) == seen.bytes) {
    pending_.clear();
    return;
  }

  const Descriptor folder(::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!LockFolder(folder)) RaiseCannotWrite();
  // Another process may have committed since: apply this object's writes to
  // what is there now, so that its keys are not lost.
  const FileContent now = ReadFile(target);
  if (now.state == FileContent::State::Unreadable) RaiseCannotWrite();  // writing would lose its lines
  const std::string bytes = WithPendingWrites(now.bytes);
  if (now.state == FileContent::State::Present && bytes == now.bytes) {
    pending_.clear();
    return;
  }
  // The rename needs only the folder's permission; a read-only file must
  // still refuse the write.
  if (now.state == FileContent::State::Present && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    RaiseCannotWrite();
  }
  if (!ReplaceFile(folder.get(), BaseName(target), bytes, now)) RaiseCannotWrite();
  pending_.clear();
}

std::string TIniFile::WithPendingWrites(std::string text) const {
  for (const Write& w : pending_) text = platform::SetProfileValue(text, w.section, w.key, w.value);
  return text;
}

void TIniFile::RaiseCannotWrite() const {
  // "%s に書き込めません" (cannot write to %s), in Shift-JIS.
  throw EIniFileException(path_ + " \x82\xC9\x8F\x91\x82\xAB\x8D\x9E\x82\xDF\x82\xDC\x82\xB9\x82\xF1");
}
