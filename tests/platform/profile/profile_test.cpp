// TIniFile on real files: reads, commits, and many processes rewriting one
// file at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/runtime/exceptions.h"
#include "platform/profile/inifile.h"
#include "platform/profile/profile_text.h"

namespace fs = std::filesystem;

namespace {

// Real pauses on a clock that never moves: a wait bounded on it never ends.
class StandingClock final : public platform::timing::Clock {
 public:
  // Returning the same time point on each call makes elapsed time come out as zero, so a deadline
  // set from this clock is never passed.
  platform::timing::TimePoint Now() override { return {}; }
  // Sleeping for real keeps a retry loop from spinning while another process holds what it waits
  // for.
  void Pause(platform::timing::Milliseconds wait) override { platform::timing::MonotonicClock().Pause(wait); }
};

// "に書き込めません" (cannot write to), in Shift-JIS, after the path.
const std::string kCannotWrite = " \x82\xC9\x8F\x91\x82\xAB\x8D\x9E\x82\xDF\x82\xDC\x82\xB9\x82\xF1";
// "を読み込めません" (cannot read), in Shift-JIS, after the path.
const std::string kCannotRead = " \x82\xF0\x93\xC7\x82\xDD\x8D\x9E\x82\xDF\x82\xDC\x82\xB9\x82\xF1";
// "[S]\nk=v\n" as UTF-16 with its mark, as some editors save.
const std::string kUtf16("\xFF\xFE[\0S\0]\0\n\0k\0=\0v\0\n\0", 18);

// Gives each test a folder of its own. path_ is only a name at first: until a test calls Put, the
// settings file is absent, which several tests rely on.
class ProfileFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/corvane-profile-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/corvane.txt";
  }
  void TearDown() override {
    // A test may have left the folder at 0555, and without the owner's write permission its
    // entries could not be removed.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  // Truncates and rewrites in place, so an existing file keeps its inode and permission bits. The
  // temporary stream closes at the end of the statement, so the bytes are there for the next line.
  void Put(const std::string& bytes) const { std::ofstream(path_, std::ios::binary) << bytes; }
  // A file that is absent or cannot be opened gives "", the same as an empty one.
  std::string Get() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  // Names everything in the folder, so a temporary or lock file left behind by a commit makes the
  // comparison with the one expected name fail.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
    return names;
  }

  std::string dir_;
  std::string path_;
  platform::RealFileSystem files_;
};

// Permission bits do not stop root, so the refusals are checked as the
// unprivileged user "nobody" when the tests run as root.
class AsUnprivilegedUser {
 public:
  AsUnprivilegedUser() {
    if (geteuid() != 0) return;
    // The group has to change first: once the effective user is no longer root, setegid to another
    // group would be refused. Only the effective ids change, so the real user stays root and the
    // destructor can switch back.
    switched_ = setegid(65534) == 0 && seteuid(65534) == 0;
    // Covers a group that was switched before the user switch failed.
    if (!switched_) (void)setegid(0);
  }
  ~AsUnprivilegedUser() {
    // The reverse order of the constructor: root's user id must be back before the group can be
    // restored.
    if (switched_) {
      (void)seteuid(0);
      (void)setegid(0);
    }
  }
  // Asks the effective id and not switched_, so it is also true when the tests were started by an
  // ordinary user. It is false only while still root, when permission checks would prove nothing.
  bool Refusable() const { return geteuid() != 0; }

 private:
  bool switched_ = false;
};

// The message must be exactly the path and the refusal text, with no reason in brackets as
// FileText adds. An exception of another type passes through and fails the test.
void ExpectCannotWrite(TIniFile& ini, const std::string& path) {
  try {
    ini.UpdateFile();
    ADD_FAILURE() << "committed to " << path;
  } catch (const EIniFileException& e) {
    EXPECT_EQ(e.Message(), path + kCannotWrite);
    EXPECT_EQ(e.ClassName(), "EIniFileException");
  }
}

TEST_F(ProfileFile, ReadsValuesOrDefaults) {
  const TIniFile ini(path_, files_);
  EXPECT_EQ(ini.ReadString("RS232C", "portname", "COM1"), "COM1");  // no file yet
  EXPECT_EQ(ini.ReadInteger("RS232C", "bps", 9600), 9600);

  const std::string long_value(3000, 'p');
  Put("[RS232C]\r\n Portname =   \r\n BPS = 4800 \r\nlong=" + long_value + "\r\n");
  EXPECT_EQ(ini.ReadString("RS232C", "bps", "none"), "none");  // one pass reads one version of the file
  // The first object keeps what its first read found, here no file, so only a new object sees the
  // text just put.
  const TIniFile next(path_, files_);
  // A key with nothing but blanks after its '=' is present with an empty value, so the default is
  // not used.
  EXPECT_EQ(next.ReadString("rs232c", "portname", "COM1"), "");
  EXPECT_EQ(next.ReadString("RS232C", "bps", ""), "4800");
  EXPECT_EQ(next.ReadString("RS232C", "stopbit", "1"), "1");
  EXPECT_EQ(next.ReadString("Display", "bps", "none"), "none");
  EXPECT_EQ(next.ReadString("RS232C", "long", ""), long_value.substr(0, 2047));
  // The limit holds for the default too: 3000 bytes passed in, 2047 returned.
  EXPECT_EQ(next.ReadString("RS232C", "absent", long_value), long_value.substr(0, 2047));

  fs::remove(path_);
  fs::create_directory(path_);  // something that is no file: defaults again
  EXPECT_EQ(TIniFile(path_, files_).ReadString("RS232C", "bps", "d"), "d");
}

TEST_F(ProfileFile, FileTextRefusesWhatCannotBeReadAsASettingsFile) {
  EXPECT_EQ(TIniFile(path_, files_).FileText(), "");  // absent: no keys
  // FileText returns the raw bytes, so the byte-order mark and the lone CR line ends must come
  // back unchanged.
  Put("\xEF\xBB\xBF[S]\rk=v\r");
  EXPECT_EQ(TIniFile(path_, files_).FileText(), "\xEF\xBB\xBF[S]\rk=v\r");

  struct Case {
    const char* what;
    std::function<void()> make;
    std::string reason;
    bool as_nobody;
  };
  // Each entry puts something unreadable at path_ and names the reason expected in brackets. Only
  // the permission case needs the user switch, as the other kinds are refused for root as well.
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(path_.c_str(), 0644), 0); }, "Not a regular file", false},
      {"a folder", [&] { fs::create_directory(path_); }, "Not a regular file", false},
      {"a link to /dev/null", [&] { fs::create_symlink("/dev/null", path_); }, "Not a regular file", false},
      {"mode 0000", [&] { Put("[S]\nk=v\n"); ASSERT_EQ(chmod(path_.c_str(), 0), 0); }, "Permission denied", true},
      {"UTF-16", [&] { Put(kUtf16); }, "UTF-16 text; save it as UTF-8 or Shift-JIS", false},
  };
  // mkdtemp creates the folder with mode 0700, which would stop "nobody" before the file's own
  // mode was ever looked at.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);  // the file, not its folder, refuses
  for (const Case& c : cases) {
    fs::remove_all(path_);
    c.make();
    // Filled only after make() has run with the original rights, and destroyed at the end of each
    // round, so that the next round's remove_all has those rights again.
    std::optional<AsUnprivilegedUser> nobody;
    if (c.as_nobody && !nobody.emplace().Refusable()) continue;
    const TIniFile ini(path_, files_);
    EXPECT_EQ(ini.ReadString("S", "k", "default"), "default") << c.what;  // the reads take it for absent
    try {
      ini.FileText();
      ADD_FAILURE() << "read " << c.what;
    } catch (const EIniFileException& e) {
      EXPECT_EQ(e.Message(), path_ + kCannotRead + " (" + c.reason + ")") << c.what;
    }
  }
}

TEST_F(ProfileFile, ReadsIntegersInEverySpellingOrTheDefault) {
  struct Case {
    const char* text;
    std::int32_t value;
  };
  // Differs from each valid result in the table, so a fallback cannot pass for a successful parse.
  const std::int32_t kDefault = 4711;
  // The hexadecimal spellings agree with the decimal one: 0x2580 is 2*4096 + 5*256 + 8*16 = 9600.
  // The refused texts include 2147483648, one above the 32-bit maximum, $100000000, which needs 33
  // bits, digits without a prefix (FFFF), and a sign after the prefix (0x-5).
  const Case cases[] = {
      {"9600", 9600},         {"0x2580", 9600},      {"0X2580", 9600},      {"$2580", 9600},
      {"x2580", 9600},        {"-0x10", -16},        {"007", 7},            {"-2147483648", INT32_MIN},
      {" 0x1f ", 31},         {"9600 baud", kDefault}, {"FFFF", kDefault},  {"2147483648", kDefault},
      {"0x", kDefault},       {"", kDefault},        {"0x-5", kDefault},    {"$100000000", kDefault},
  };
  std::string file = "[RS232C]\n";
  // Each case gets its own key, k0, k1 and so on, so one file and one TIniFile serve the whole
  // table.
  for (std::size_t i = 0; i < std::size(cases); ++i) file += "k" + std::to_string(i) + "=" + cases[i].text + "\n";
  Put(file);
  const TIniFile ini(path_, files_);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(ini.ReadInteger("RS232C", "k" + std::to_string(i), kDefault), cases[i].value)
        << '"' << cases[i].text << '"';
  }
  EXPECT_EQ(ini.ReadInteger("RS232C", "absent", kDefault), kDefault);
}

TEST_F(ProfileFile, WritesWaitForUpdateFileAndReadsSeeThemFirst) {
  Put("[RS232C]\nbps=9600\n");
  {
    TIniFile ini(path_, files_);
    ini.WriteInteger("RS232C", "bps", -16);
    ini.WriteString("Display", "HTML_DIR", "/srv/t.html");
    EXPECT_EQ(ini.ReadInteger("RS232C", "bps", 0), -16);
    EXPECT_EQ(ini.ReadString("display", "html_dir", ""), "/srv/t.html");
    // The two reads above were answered from the pending writes, while the file still holds the
    // old value.
    EXPECT_EQ(Get(), "[RS232C]\nbps=9600\n");
  }  // dropped without UpdateFile: nothing written
  EXPECT_EQ(Get(), "[RS232C]\nbps=9600\n");

  TIniFile ini(path_, files_);
  ini.WriteInteger("RS232C", "bps", -16);
  ini.UpdateFile();
  EXPECT_EQ(Get(), "[RS232C]\nbps=-16\n");
  // A value with a line break is refused at the write call itself, without waiting for UpdateFile.
  EXPECT_THROW(ini.WriteString("RS232C", "portname", "a\nb"), EIniFileException);
}

TEST_F(ProfileFile, WritesGoOntoTheFileAsItIsWhenTheyAreCommitted) {
  Put("[RS232C]\nbps=9600\n");
  TIniFile ini(path_, files_);
  // This read makes the object take in the old text before the file changes. The commit must not
  // be built on that text, or COM7 would be lost.
  EXPECT_EQ(ini.ReadInteger("RS232C", "bps", 0), 9600);
  Put("[RS232C]\nbps=9600\nportname=COM7\n");  // another process committed meanwhile
  ini.WriteInteger("RS232C", "bps", 4800);
  ini.UpdateFile();
  EXPECT_EQ(Get(), "[RS232C]\nbps=4800\nportname=COM7\n");
}

TEST_F(ProfileFile, EditsMadeSinceTheFileWasFoundSurviveTheCommit) {
  Put("[RS232C]\nbps=0x2580\nportname=COM1\n");
  const std::string found = TIniFile(path_, files_).FileText();
  Put("[RS232C]\nbps=0x2580\nportname=ttyUSB0\n");  // an operator's edit

  TIniFile ini(path_, files_);
  // Each write is decided by comparing the found text with the file at commit time. bps is 0x2580
  // in both, so 9600 is set; portname went from COM1 to ttyUSB0, so the edit stays; charbit is in
  // neither, so it is added.
  ini.KeepEditsSince(found);
  ini.WriteInteger("RS232C", "bps", 9600);
  ini.WriteString("RS232C", "portname", "COM1");
  ini.WriteInteger("RS232C", "charbit", 8);
  ini.UpdateFile();
  EXPECT_EQ(Get(), "[RS232C]\nbps=9600\nportname=ttyUSB0\ncharbit=8\n");
}

TEST_F(ProfileFile, WritesTheFoundFileHoldsTouchNoFile) {
  Put("[RS232C]\nbps=9600\n");
  const std::string found = TIniFile(path_, files_).FileText();
  fs::remove(path_);
  ASSERT_EQ(mkfifo(path_.c_str(), 0644), 0);  // a commit would be refused here
  TIniFile ini(path_, files_);
  ini.KeepEditsSince(found);
  // The found text already holds bps=9600, so UpdateFile has nothing to commit and never meets the
  // FIFO's refusal.
  ini.WriteInteger("RS232C", "bps", 9600);
  EXPECT_NO_THROW(ini.UpdateFile());
  // Measured against an empty text the same write is new, so now the commit has to go to the file
  // and fails.
  ini.KeepEditsSince("");
  ini.WriteInteger("RS232C", "bps", 9600);
  ExpectCannotWrite(ini, path_);
}

TEST_F(ProfileFile, Utf16TextIsNeverWrittenOver) {
  Put(kUtf16);
  TIniFile ini(path_, files_);
  // Reads take a UTF-16 file for absent, so a commit that trusted them would replace the user's
  // text with a new file holding only this key.
  ini.WriteInteger("RS232C", "bps", 9600);
  ExpectCannotWrite(ini, path_);
  EXPECT_EQ(Get(), kUtf16);
}

TEST_F(ProfileFile, AWritePassCreatesAFileThatReadsBack) {
  const std::string parity = "\x96\xB3\x82\xB5";  // "無し"
  TIniFile ini(path_, files_);
  ini.WriteInteger("RS232C", "bps", 9600);
  ini.WriteString("RS232C", "paritymode", parity);
  // An empty value must be stored as "portname=" and read back as empty, not as the caller's
  // default.
  ini.WriteString("RS232C", "portname", "");
  // Blanks around a value are stripped on reading, so this one is stored in quotes to keep its
  // leading space.
  ini.WriteString("Display", "HTML_DIR", " /srv/odd path.html");
  ini.UpdateFile();
  EXPECT_EQ(Get(),
            "[RS232C]\nbps=9600\nparitymode=" + parity + "\nportname=\n"
            "[Display]\nHTML_DIR=\" /srv/odd path.html\"\n");

  const TIniFile again(path_, files_);
  EXPECT_EQ(again.ReadInteger("RS232C", "bps", 0), 9600);
  EXPECT_EQ(again.ReadString("RS232C", "paritymode", ""), parity);
  EXPECT_EQ(again.ReadString("RS232C", "portname", "COM1"), "");
  EXPECT_EQ(again.ReadString("Display", "HTML_DIR", ""), " /srv/odd path.html");
  EXPECT_EQ(Listing(), std::vector<std::string>{"corvane.txt"});
}

TEST_F(ProfileFile, WritesKeepHandWrittenLinesAndLineEnds) {
  Put("; serial line of the front desk\r\n"
      "[rs232c]\r\n"
      "BPS = 0x2580\r\n"
      "vendor=acme\r\n"
      "\r\n"
      "[Local]\r\n"
      "note=keep me\r\n");
  TIniFile ini(path_, files_);
  // The read turns 0x2580 into 9600 and the write stores it in decimal. Only the value's text is
  // replaced; the spelling "BPS = " before it stays.
  ini.WriteInteger("RS232C", "bps", ini.ReadInteger("RS232C", "bps", 0));
  // A new key goes after the section's last key line, here vendor=acme, and so ahead of the blank
  // line that sets off [Local].
  ini.WriteInteger("RS232C", "charbit", 8);
  ini.WriteString("Display", "HTML_DIR", "/srv/t.html");
  ini.UpdateFile();
  EXPECT_EQ(Get(),
            "; serial line of the front desk\r\n"
            "[rs232c]\r\n"
            "BPS = 9600\r\n"
            "vendor=acme\r\n"
            "charbit=8\r\n"
            "\r\n"
            "[Local]\r\n"
            "note=keep me\r\n"
            "[Display]\r\n"
            "HTML_DIR=/srv/t.html\r\n");
}

TEST_F(ProfileFile, OnlyAChangeReplacesTheFileAndItKeepsItsPermissions) {
  Put("[RS232C]\n bps = 9600\nportname=\"COM1\"\n");
  // Bits that the usual umask would strip from a newly created file.
  ASSERT_EQ(chmod(path_.c_str(), 0646), 0);
  // With this umask a new file asked for as 0646 would come out as 0644, so finding 0646 at the
  // end shows that the commit restores the mode itself.
  const mode_t umask_before = umask(022);
  struct stat before {};
  ASSERT_EQ(stat(path_.c_str(), &before), 0);

  TIniFile same(path_, files_);
  // Values are compared as they read, so the blanks around 9600 and the quotes around COM1 do not
  // count as a change.
  same.WriteInteger("RS232C", "bps", 9600);
  same.WriteString("rs232c", "PORTNAME", "COM1");
  same.UpdateFile();
  struct stat after {};
  ASSERT_EQ(stat(path_.c_str(), &after), 0);
  // The same inode rules out a replaced file, and the same modification time rules out a rewrite
  // in place.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  TIniFile changed(path_, files_);
  changed.WriteInteger("RS232C", "bps", 4800);
  changed.UpdateFile();
  ASSERT_EQ(stat(path_.c_str(), &after), 0);
  // A new inode shows that changed content arrives as a new file taking over the name, so the old
  // file is never seen half written.
  EXPECT_NE(after.st_ino, before.st_ino);
  // The umask belongs to the whole process, so it is put back for the tests that follow.
  umask(umask_before);
  EXPECT_EQ(after.st_mode & 07777, 0646u);
  EXPECT_EQ(Get(), "[RS232C]\n bps = 4800\nportname=\"COM1\"\n");
  EXPECT_EQ(Listing(), std::vector<std::string>{"corvane.txt"});
}

TEST_F(ProfileFile, ALinkedSettingsFileStaysALink) {
  const std::string real = dir_ + "/shared.txt";
  std::ofstream(real) << "[RS232C]\nbps=9600\n";
  fs::create_symlink(real, path_);
  TIniFile ini(path_, files_);
  ini.WriteInteger("RS232C", "bps", 19200);
  // The new content must replace the link's target. Putting a new file at path_ itself would turn
  // the link into a plain file and leave shared.txt with the old text.
  ini.UpdateFile();
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(Get(), "[RS232C]\nbps=19200\n");
}

TEST_F(ProfileFile, AReadOnlyFolderRefusesNewContentButNotAnUnchangedPass) {
  Put("[RS232C]\nbps=9600\n");
  ASSERT_EQ(chmod(path_.c_str(), 0666), 0);
  // The file stays writable for everyone, so the refusal below can only come from the folder. It
  // also shows that a commit does not fall back to writing in place.
  ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
  const AsUnprivilegedUser nobody;
  if (!nobody.Refusable()) GTEST_SKIP() << "cannot drop root rights here";

  TIniFile same(path_, files_);
  same.WriteInteger("RS232C", "bps", 9600);
  EXPECT_NO_THROW(same.UpdateFile());

  TIniFile changed(path_, files_);
  changed.WriteInteger("RS232C", "bps", 4800);
  ExpectCannotWrite(changed, path_);
  EXPECT_EQ(Get(), "[RS232C]\nbps=9600\n");

  const std::string fresh = dir_ + "/fresh.txt";
  TIniFile first_run(fresh, files_);
  first_run.WriteInteger("RS232C", "bps", 9600);
  ExpectCannotWrite(first_run, fresh);
  EXPECT_FALSE(fs::exists(fresh));
}

TEST_F(ProfileFile, AReadOnlyFileRefusesNewContentEvenInAWritableFolder) {
  Put("[RS232C]\nbps=9600\n");
  // Replacing a file by renaming needs rights on the folder only, so a commit has to respect the
  // file's own read-only mode separately.
  ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  const AsUnprivilegedUser nobody;
  if (!nobody.Refusable()) GTEST_SKIP() << "cannot drop root rights here";

  TIniFile changed(path_, files_);
  changed.WriteInteger("RS232C", "bps", 4800);
  ExpectCannotWrite(changed, path_);
  EXPECT_EQ(Get(), "[RS232C]\nbps=9600\n");
  EXPECT_EQ(Listing(), std::vector<std::string>{"corvane.txt"});
}

TEST_F(ProfileFile, AFileThatCannotBeReadIsNotOverwritten) {
  Put("[Local]\nnote=keep me\n");
  // Writable but not readable: the commit must be refused because it could not carry over the
  // lines it cannot read.
  ASSERT_EQ(chmod(path_.c_str(), 0222), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  {
    // Held in an inner block so that the original rights are back for the chmod below, which only
    // the file's owner or root may do.
    const AsUnprivilegedUser nobody;
    if (!nobody.Refusable()) GTEST_SKIP() << "cannot drop root rights here";
    TIniFile ini(path_, files_);
    EXPECT_EQ(ini.ReadString("Local", "note", "default"), "default");
    ini.WriteInteger("RS232C", "bps", 9600);
    ExpectCannotWrite(ini, path_);
  }
  ASSERT_EQ(chmod(path_.c_str(), 0644), 0);
  EXPECT_EQ(Get(), "[Local]\nnote=keep me\n");
}

TEST_F(ProfileFile, AMissingFolderRefusesTheWrite) {
  const std::string nowhere = dir_ + "/gone/corvane.txt";
  TIniFile ini(nowhere, files_);
  ini.WriteInteger("RS232C", "bps", 9600);
  ExpectCannotWrite(ini, nowhere);
}

// Many request processes end at once: each commits its own changing key plus
// the shared keys, while a reader keeps reading the raw file. Every read
// must see a whole file, and no process may lose another one's key.
class ConcurrentProcesses : public ProfileFile {
 protected:
  static constexpr int kWriters = 8;
  static constexpr int kPasses = 25;
  // [Tail] comes last and HTML_DIR is long, so a text cut short lacks end=1 or part of the long
  // value. The empty [Workers] section takes the writers' keys.
  const std::string kSeed =
      "[RS232C]\nbps=9600\ncharbit=8\nflowflag=1\nparitymode=\x96\xB3\x82\xB5\nportname=COM1\n"
      "stopbit=1\nreadinterval=0\n[Display]\nHTML_DIR=" + std::string(1500, 'h') +
      "\n[Workers]\n[Tail]\nend=1\n";

  // Exit code 0 when every read was whole, 1 at the first read that was not.
  // The first whole read is announced on `ready_fd`, so that the writers
  // start only once the reader is at work.
  int ReadUntilDone(int ready_fd, int done_fd) const {
    for (bool first = true;; first = false) {
      char byte = 0;
      // Nothing is ever written to this pipe. While a write end is open the non-blocking read
      // returns -1, and 0 once all are closed. Asking before Get means one more full read takes
      // place after the writers have finished.
      const bool done = read(done_fd, &byte, 1) == 0;  // writers finished: end of pipe
      if (!IsWhole(Get())) return 1;
      if (first && write(ready_fd, &byte, 1) != 1) return 1;
      if (done) return 0;
    }
  }

  // The RS232C keys need only be present, while the long value and the last key must match
  // exactly. An empty text, as Get returns when it cannot open the file, is not whole.
  bool IsWhole(const std::string& text) const {
    for (const char* key : {"bps", "charbit", "flowflag", "paritymode", "portname", "stopbit", "readinterval"}) {
      if (!platform::FindProfileValue(text, "RS232C", key)) return false;
    }
    return platform::FindProfileValue(text, "Display", "HTML_DIR") == std::string(1500, 'h') &&
           platform::FindProfileValue(text, "Tail", "end") == "1";
  }

  int CommitPasses(int writer) {
    // The writers wait for the folder's lock as long as it takes: on a busy
    // machine the others' flushes can hold it past a request's bound, and
    // that bound is not what this test is about. A clock that stands still
    // never reaches it.
    StandingClock standing;
    platform::RealFileSystem patient(standing);
    // Nothing may be thrown out of the forked child, or the test framework's copy there would
    // handle it and carry on as a second test run.
    try {
      for (int pass = 0; pass < kPasses; ++pass) {
        // A new object each pass makes the reads see the file as the other writers have left it.
        TIniFile ini(path_, patient);
        // This write and the next put back what is there; the changing worker key is what makes
        // each pass a real commit.
        ini.WriteInteger("RS232C", "bps", ini.ReadInteger("RS232C", "bps", 0));
        ini.WriteString("RS232C", "portname", "COM1");
        ini.WriteInteger("Workers", "w" + std::to_string(writer), pass);
        ini.UpdateFile();
      }
      return 0;
    } catch (...) {
      return 1;
    }
  }
};

template <typename Body>
pid_t Spawn(Body body) {
  const pid_t pid = fork();
  // _exit ends the child here, so it never returns into the test, runs no exit handlers and does
  // not flush output buffers copied from the parent.
  if (pid == 0) _exit(body());
  return pid;
}

int ExitCode(pid_t pid) {
  int status = 0;
  // A child killed by a signal gives -1, which differs from the 0 and 1 that the bodies return.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(ConcurrentProcesses, CommitsNeverShowAPartFileNorLoseAKey) {
  Put(kSeed);
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  // Without this the reader would block on its first check until the writers were done, and
  // nothing would be read during the commits. The flag belongs to the open pipe, so the forked
  // reader shares it.
  ASSERT_EQ(fcntl(done[0], F_SETFL, O_NONBLOCK), 0);
  const pid_t reader = Spawn([&] {
    // The reader's own copy of the write end would otherwise keep the pipe open, and it would
    // never see the end.
    close(done[1]);
    return ReadUntilDone(ready[1], done[0]);
  });
  close(done[0]);
  // With the parent's copy closed, a reader that dies early makes the read below return 0 instead
  // of hanging.
  close(ready[1]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the reader did not start";
  close(ready[0]);
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) writers.push_back(Spawn([&] { return CommitPasses(w); }));

  for (pid_t writer : writers) EXPECT_EQ(ExitCode(writer), 0) << "a writer failed to commit";
  // The writers inherited this end too, so it is closed only after they have all been waited for;
  // this last close is what tells the reader to stop.
  close(done[1]);
  EXPECT_EQ(ExitCode(reader), 0) << "a read saw a partial file";

  const std::string text = Get();
  EXPECT_TRUE(IsWhole(text)) << text;
  for (int w = 0; w < kWriters; ++w) {
    // Passes run from 0 to 24, so each key must end at 24. A commit built on an outdated text
    // would drop another writer's key or set it back.
    EXPECT_EQ(platform::FindProfileValue(text, "Workers", "w" + std::to_string(w)), std::to_string(kPasses - 1));
  }
  EXPECT_EQ(Listing(), std::vector<std::string>{"corvane.txt"});
}

}  // namespace
