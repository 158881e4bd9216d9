// The settings file: a sectioned text file of "key=value" lines, read and
// written the way the home system's private-profile functions do it, made
// safe for many CGI processes that rewrite the same file at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The file's text rules, as pure functions over the whole text so that
// tests and fuzzers need no files.
//
// A line "[name]" opens a section; "key=value" holds a value; lines starting
// with ';' or '#', blank lines and anything else are kept but mean nothing.
// Names match without regard to ASCII letter case (never folding the second
// byte of a Shift-JIS character). Spaces and tabs around names, around '='
// and around the value are not part of them; a value wrapped in double
// quotes loses that one pair. When a section or a key occurs twice, the
// first key line found counts, for reading and for writing alike.
struct ProfileLine {
  enum class Kind { Other, Section, Key };
  Kind kind = Kind::Other;
  std::string name;   // section or key name
  std::string value;  // key lines only
  std::size_t value_begin = 0;  // where the value's text starts in the line
};

// One line, without its line end.
ProfileLine ParseProfileLine(std::string_view line);

// The value of `key` in `section`, or nothing when either is absent.
std::optional<std::string> FindProfileValue(std::string_view text, std::string_view section,
                                            std::string_view key);

// `text` with `key` in `section` set to `value`. An existing key line keeps
// everything up to its value; a line that already holds the value is not
// touched, so writing back what was read returns `text` unchanged. A missing
// key goes after the last key line of its section (or right after the
// section line), a missing section goes at the end. New lines end like the
// file's first line (LF for a file without one). Requires
// CanStoreProfileValue(section, key, value).
std::string SetProfileValue(std::string_view text, std::string_view section, std::string_view key,
                            std::string_view value);

// True when the lines SetProfileValue would write read back as exactly these
// names and value (no line breaks, no ']' in a section name, no '=' in a
// key, no spaces around names, ...).
bool CanStoreProfileValue(std::string_view section, std::string_view key, std::string_view value);

}  // namespace platform

// One settings file, for one read or one write pass. Reads see the file as
// the first of them found it, plus this object's own writes; writes stay
// pending until UpdateFile commits them all in one replacement of the file.
// Dropping the object commits nothing, so that a failed write can only
// surface through UpdateFile, never from a destructor.
class TIniFile {
 public:
  explicit TIniFile(std::string path);

  // The value, or `default_value` when the key, its section or the file is
  // absent (an empty value is still a value). Like a read into a 2048-byte
  // buffer, whatever comes back is cut to its first 2047 bytes.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& default_value) const;
  // The value as a 32-bit integer (decimal, or hexadecimal after '$', 'x' or
  // "0x"), or `default_value` when it is absent, empty or not a number.
  std::int32_t ReadInteger(const std::string& section, const std::string& key,
                           std::int32_t default_value) const;

  // Raise EIniFileException at once for names or a value that the file's
  // lines cannot hold.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, std::int32_t value);

  // Commits the pending writes. Under a lock on the folder the file is read
  // again, the writes are applied to what is there now, and the result
  // replaces the file through a temporary file and a rename. Nothing is
  // written when the bytes would not change. Raises EIniFileException
  // ("<path> に書き込めません") when a needed write cannot be made.
  void UpdateFile();

  const std::string& FileName() const { return path_; }

 private:
  struct Write {
    std::string section, key, value;
  };
  std::string WithPendingWrites(std::string text) const;
  [[noreturn]] void RaiseCannotWrite() const;

  std::string path_;
  mutable std::optional<std::string> read_bytes_;  // the file as the first read found it
  std::vector<Write> pending_;
};
