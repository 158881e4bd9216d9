// The settings file: a sectioned text file of "key=value" lines, read and
// written the way the home system's private-profile functions do it, made
// safe for many CGI processes that rewrite the same file at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/files.h"
#include "platform/profile/profile_text.h"
#include "platform/runtime/exceptions.h"

// A write the settings file did not take. The message is what the server
// error reply shows: "<path> に書き込めません", and in English why when
// another process kept the file from the write (its lock, its edits).
// Reason() always says why in English, for the error log.
class EIniFileWriteError : public EIniFileException {
 public:
  EIniFileWriteError(std::string message, std::string reason, std::string path)
      : EIniFileException(std::move(message)), reason_(std::move(reason)), path_(std::move(path)) {}
  const std::string& Reason() const { return reason_; }
  // The file that was not written: the file a link at the settings path
  // points to, or that path.
  const std::string& Path() const { return path_; }

 private:
  std::string reason_;
  std::string path_;
};

// One settings file, for one read or one write pass. Reads see the file as
// the first of them found it, plus this object's own writes; writes stay
// pending until UpdateFile commits them all in one replacement of the file.
// Dropping the object commits nothing, so that a failed write can only
// surface through UpdateFile, never from a destructor. All file work goes
// through `files`, which must outlive the object.
class TIniFile {
 public:
  TIniFile(std::string path, platform::FileSystem& files);

  // The value, or `default_value` when the key, its section or the file is
  // absent (an empty value is still a value). Like a read into a 2048-byte
  // buffer, whatever comes back is cut to its first 2047 bytes. A file that
  // cannot be read counts as absent here; FileText tells it apart.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& default_value) const;
  // The value as a 32-bit integer (decimal, or hexadecimal after '$', 'x' or
  // "0x"), or `default_value` when it is absent, empty or not a number.
  std::int32_t ReadInteger(const std::string& section, const std::string& key,
                           std::int32_t default_value) const;

  // The file's whole text as the reads see it, without this object's
  // writes: empty when there is no file. Raises EIniFileException
  // ("<path> を読み込めません (<reason>)") when something is at the path
  // that cannot be read as a settings file: a file this process may not
  // read, no regular file (a folder, a FIFO, a device), a failed read, or
  // UTF-16 text.
  const std::string& FileText() const;
  // The same text split into its lines, as the reads search it; raises as
  // FileText does.
  const platform::ParsedProfile& FileProfile() const;

  // Raise EIniFileWriteError at once for names or a value that the file's
  // lines cannot hold. A `note` goes above the key as a comment line when
  // the commit adds the key to the file (ParsedProfile::Set).
  void WriteString(const std::string& section, const std::string& key, const std::string& value,
                   const std::string& note = "");
  void WriteInteger(const std::string& section, const std::string& key, std::int32_t value);

  // `found` is the file as the request found it at its start (empty when
  // there was none). From now on a commit leaves alone every key whose
  // value in the file differs from its value in `found` (changed, added or
  // removed since): someone edited it meanwhile, and that edit wins. Writes
  // that `found` already holds need no commit: the file is not even read.
  // A write of a value that `found` holds longer than a read returns, cut
  // as a read cuts it, counts as that whole value: the file keeps it as
  // written. A pass that read the file hands on the lines it read
  // (FileProfile), so that they are not split again.
  void KeepEditsSince(platform::ParsedProfile found);
  void KeepEditsSince(std::string_view found) { KeepEditsSince(platform::ParsedProfile(found)); }

  // Commits the pending writes. Under a lock on the folder the file is read
  // again, the writes are applied to what is there now, and the result
  // replaces the file through a temporary file and a rename; an edit made
  // meanwhile is merged, never undone (FileSystem::ReplaceFile). Nothing is
  // written when the bytes would not change. Raises EIniFileWriteError
  // when a needed write cannot be made, and never writes over a file it
  // cannot read (UTF-16 text included): "<path> に書き込めません", followed
  // by " (the folder's lock could not be had within 2 s)" or " (the file
  // kept changing and was left as it is)" when another process kept the
  // file from it.
  void UpdateFile() { UpdateFile(platform::kFolderLockWait); }
  // The same, waiting at most `lock_wait` for the folder's lock (0: one
  // try), then raising as above with " (another process holds the folder's
  // lock)" when it is held.
  void UpdateFile(platform::timing::Milliseconds lock_wait);
  // Whether UpdateFile has anything to do: false when every pending write
  // is what the file held when the request found it (KeepEditsSince), so
  // that a commit would not even read the file. Reads no file.
  bool CommitNeeded();

  const std::string& FileName() const { return path_; }

 private:
  const platform::FileContent& Load() const;
  void KeepWholeValuesReadCut();
  platform::ParsedProfile WithPendingWrites(platform::ParsedProfile profile) const;
  std::string Committed(const std::string& now) const;
  [[noreturn]] void RaiseCannotRead(const std::string& reason) const;
  [[noreturn]] void RaiseCannotWrite(const platform::Replacement& failed) const;
  [[noreturn]] void RaiseCannotWrite(const std::string& reason, bool shown) const;
  [[noreturn]] void RaiseCannotWrite(const std::string& reason, bool shown, const std::string& file) const;

  std::string path_;
  platform::FileSystem& files_;
  mutable std::optional<platform::FileContent> read_;  // the file as the first read found it, its bytes moved to lines_
  mutable platform::ParsedProfile lines_;              // its lines, split when it was read
  std::optional<platform::ParsedProfile> found_;       // see KeepEditsSince
  std::vector<platform::ProfileWrite> pending_;
};
