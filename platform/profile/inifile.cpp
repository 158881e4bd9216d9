// The settings file for one request: reads come from one version of the
// file, writes are applied to the file as it is when they are committed,
// and never over an edit made since the request read it. How the file is
// read, locked and replaced is the file system's business.
#include "platform/profile/inifile.h"

#include "platform/runtime/exceptions.h"
#include "platform/runtime/strconv.h"

namespace {

// What the private-profile reader returns through a 2048-byte buffer.
constexpr std::size_t kMaxValueBytes = 2047;

bool IsForeignText(const platform::FileContent& file) {
  return file.state == platform::FileContent::State::Present && platform::IsUtf16Text(file.bytes);
}

// What a read returns: the value, or the default when there is none, cut as
// the private-profile reader's buffer cuts it.
std::string Returned(std::optional<std::string_view> value, const std::string& default_value) {
  std::string text(value.value_or(default_value));
  if (text.size() > kMaxValueBytes) text.resize(kMaxValueBytes);
  return text;
}

}  // namespace

TIniFile::TIniFile(std::string path, platform::FileSystem& files) : path_(std::move(path)), files_(files) {}

const platform::FileContent& TIniFile::Load() const {
  // One pass reads the file once, and splits it into lines once: the keys
  // of a pass come from one version of it, and all the reads of a request
  // cost one open and one parse.
  if (!read_) {
    // The text moves into its parse: a file of many devices kept twice
    // cost a request its pages twice.
    read_ = files_.ReadFile(path_);
    lines_ = platform::ParsedProfile(std::move(read_->bytes));
    read_->bytes.clear();
  }
  return *read_;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& default_value) const {
  Load();
  // A read pass has nothing pending: it searches the lines as read, without
  // a copy per key.
  if (pending_.empty()) return Returned(lines_.Find(section, key), default_value);
  return Returned(WithPendingWrites(lines_).Find(section, key), default_value);
}

std::int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key,
                                   std::int32_t default_value) const {
  return platform::ParseInt32(ReadString(section, key, "")).value_or(default_value);
}

const std::string& TIniFile::FileText() const {
  const platform::FileContent& file = Load();
  if (file.state == platform::FileContent::State::Unreadable) RaiseCannotRead(file.reason);
  if (file.state == platform::FileContent::State::Present && platform::IsUtf16Text(lines_.Source())) {
    RaiseCannotRead("UTF-16 text; save it as UTF-8 or Shift-JIS");
  }
  return lines_.Source();
}

const platform::ParsedProfile& TIniFile::FileProfile() const {
  FileText();
  return lines_;
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value,
                           const std::string& note) {
  if (!platform::CanStoreProfileValue(section, key, value) || note.find_first_of("\r\n") != std::string::npos) {
    RaiseCannotWrite("a name or value that its lines cannot hold", false);
  }
  pending_.push_back({section, key, value, note});
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, std::int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::KeepEditsSince(platform::ParsedProfile found) { found_ = std::move(found); }

bool TIniFile::CommitNeeded() {
  if (pending_.empty()) return false;
  if (!found_) return true;
  KeepWholeValuesReadCut();
  return !found_->Holds(pending_);
}

void TIniFile::UpdateFile(platform::timing::Milliseconds lock_wait) {
  // The usual end of a request writes back what it found: nothing to do.
  if (!CommitNeeded()) {
    pending_.clear();
    return;
  }

  // Another process may already have filled in what is missing: seen
  // without the lock, such a pass needs neither the lock nor a write.
  const platform::FileContent seen = files_.ReadFile(path_);
  if (seen.state == platform::FileContent::State::Present && !IsForeignText(seen) &&
      Committed(seen.bytes) == seen.bytes) {
    pending_.clear();
    return;
  }

  // Another process may have committed since: the writes go onto what is
  // there under the lock, so that its keys are not lost. A file that cannot
  // be read is refused by the file system, since writing would lose its
  // lines; UTF-16 text is refused here, since lines added to it would be
  // garbage in its encoding.
  bool foreign = false;
  const platform::Replacement replaced = files_.ReplaceFile(path_, [&](const platform::FileContent& now) {
    foreign = IsForeignText(now);
    if (foreign) return std::optional<std::string>();
    std::string bytes = Committed(now.bytes);
    const bool unchanged = now.state == platform::FileContent::State::Present && bytes == now.bytes;
    return unchanged ? std::nullopt : std::optional<std::string>(std::move(bytes));
  }, lock_wait);
  if (!replaced) RaiseCannotWrite(replaced);
  if (foreign) RaiseCannotWrite("UTF-16 text, which added lines would break", false);
  pending_.clear();
}

void TIniFile::KeepWholeValuesReadCut() {
  // A long value came back cut from the read; writing back what was read
  // must not cut it in the file.
  for (auto& w : pending_) {
    // Only a value of exactly the cut length can be one that was cut: the
    // usual write-back looks up nothing here.
    if (w.value.size() != kMaxValueBytes) continue;
    const std::optional<std::string_view> was = found_->Find(w.section, w.key);
    if (was && was->size() > kMaxValueBytes && was->compare(0, kMaxValueBytes, w.value) == 0) w.value = *was;
  }
}

platform::ParsedProfile TIniFile::WithPendingWrites(platform::ParsedProfile profile) const {
  for (const auto& w : pending_) profile.Set(w.section, w.key, w.value, w.note);
  return profile;
}

std::string TIniFile::Committed(const std::string& now) const {
  const platform::ParsedProfile lines(now);
  return found_ ? platform::MergeProfileWrites(*found_, lines, pending_) : WithPendingWrites(lines).Text();
}

void TIniFile::RaiseCannotRead(const std::string& reason) const {
  // "%s を読み込めません" (cannot read %s), in Shift-JIS, and why.
  throw EIniFileException(path_ + " \x82\xF0\x93\xC7\x82\xDD\x8D\x9E\x82\xDF\x82\xDC\x82\xB9\x82\xF1 (" + reason + ")");
}

void TIniFile::RaiseCannotWrite(const platform::Replacement& failed) const {
  using Outcome = platform::Replacement::Outcome;
  // Another process, not a lack of rights, kept the file from the write:
  // the page says which. A plain failure's page stays as it always was.
  RaiseCannotWrite(failed.reason, failed.outcome == Outcome::LockTimedOut || failed.outcome == Outcome::KeptChanging,
                   failed.target.empty() ? path_ : failed.target);
}

void TIniFile::RaiseCannotWrite(const std::string& reason, bool shown) const { RaiseCannotWrite(reason, shown, path_); }

void TIniFile::RaiseCannotWrite(const std::string& reason, bool shown, const std::string& file) const {
  // "%s に書き込めません" (cannot write to %s), in Shift-JIS.
  std::string message = file + " \x82\xC9\x8F\x91\x82\xAB\x8D\x9E\x82\xDF\x82\xDC\x82\xB9\x82\xF1";
  if (shown) message += " (" + reason + ")";
  throw EIniFileWriteError(std::move(message), reason, file);
}
