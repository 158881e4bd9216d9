// The real file system: reads, refused files, the settings file's rewrite
// under its folder's lock, paths.
#include "platform/host/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/runtime/exceptions.h"

namespace fs = std::filesystem;

namespace {

// The tests run RealFileSystem against real files, links, FIFOs and locks in a folder made for
// each test and removed after it. Reads are checked for exact bytes and for telling absent,
// unreadable and present apart. ReplaceFile takes the folder's lock, hands the current content to
// a callback, and puts the text it returns in place of the file, asking again if the file changed
// meanwhile. The helpers write files, list the folder to reveal leftovers, and probe its lock. Two
// free functions for paths are tested at the end.
class RealFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvane-files-XXXXXX";
    // mkdtemp fills in the X's of the array itself, which is why tmpl is not a pointer to a
    // literal.
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    // An existing file is emptied and rewritten in place, so it keeps its inode and mode. The
    // temporary stream closes at the end of the statement, so the bytes are there when the path is
    // returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    // Names starting with a dot are listed too, so a leftover ".s.txt.new" would show up. The
    // order is unspecified, which does not matter to tests that expect a single name.
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
    return names;
  }
  // True when another open of the folder could take its lock right now.
  bool FolderIsFree() const {
    // A flock lock belongs to the open file, not to the process, so this separate open conflicts
    // with a lock that files_ holds in the same process. LOCK_NB makes it answer at once.
    const int other = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    const bool free = flock(other, LOCK_EX | LOCK_NB) == 0;
    // Closing also gives back the lock if the probe got it, so the check leaves the folder as it
    // was.
    close(other);
    return free;
  }
  std::string dir_;
  platform::RealFileSystem files_;
};

using State = platform::FileContent::State;

TEST_F(RealFiles, ExistenceCountsFilesButNotDirectories) {
  EXPECT_TRUE(files_.FileExists(Write("a.html", "x")));
  EXPECT_FALSE(files_.FileExists(dir_));
  EXPECT_FALSE(files_.FileExists(dir_ + "/missing"));
  EXPECT_FALSE(files_.FileExists(""));
}

TEST_F(RealFiles, ReadsEveryByte) {
  // The length is passed because a plain C string would end at the zero byte. The carriage return
  // and 0xFF show that no text conversion takes place.
  const std::string bytes("a\0b\r\n\xff", 6);
  EXPECT_EQ(files_.ReadDenyingWriters(Write("t.html", bytes)), bytes);
}

TEST_F(RealFiles, RefusesWhatCannotBeReadAsAFile) {
  // Opening a FIFO for reading normally blocks until a writer comes, so this case needs a reader
  // that does not wait in open.
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(files_.ReadDenyingWriters(fifo), EFOpenError);  // must not hang either
  EXPECT_THROW(files_.ReadDenyingWriters(dir_ + "/missing"), EFOpenError);
  EXPECT_THROW(files_.ReadDenyingWriters(dir_), EFOpenError);
}

TEST_F(RealFiles, AFileHeldExclusivelyCannotBeOpened) {
  const std::string path = Write("held.html", "x");
  // The lock sits on an open of its own, so it stands in the reader's way as one from another
  // process would.
  const int holder = open(path.c_str(), O_RDWR);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  try {
    files_.ReadDenyingWriters(path);
    ADD_FAILURE() << "read a file that another holder locks";
  } catch (const EFOpenError& e) {
    EXPECT_NE(e.Message().find(path), std::string::npos) << e.Message();
    EXPECT_EQ(e.ClassName(), "EFOpenError");
  }
  // Closing the only descriptor of that open drops the lock, and the same read then succeeds.
  close(holder);
  EXPECT_EQ(files_.ReadDenyingWriters(path), "x");
}

TEST_F(RealFiles, ReadFileTellsAbsentUnreadableAndPresentApart) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(files_.ReadFile(dir_ + "/missing").state, State::Absent);
  EXPECT_EQ(files_.ReadFile(dir_).state, State::Unreadable);
  EXPECT_EQ(files_.ReadFile(fifo).state, State::Unreadable);  // must not hang either

  const std::string bytes("[a]\0b\r\n\xff", 8);
  const std::string path = Write("s.txt", bytes);
  // The mode carries the set-group-ID bit and an unusual set of permissions, so a result cut down
  // to the plain nine bits or replaced by a default would not match. The file type bits are not
  // part of attributes.mode.
  ASSERT_EQ(chmod(path.c_str(), 02641), 0);
  const platform::FileContent file = files_.ReadFile(path);
  EXPECT_EQ(file.state, State::Present);
  EXPECT_EQ(file.bytes, bytes);
  EXPECT_EQ(file.attributes.mode, 02641u);
  EXPECT_EQ(file.attributes.owner, geteuid());
  EXPECT_EQ(file.attributes.group, getegid());
}

TEST_F(RealFiles, ARewriteRunsUnderTheFolderLockAndReplacesTheFileWhole) {
  const std::string path = Write("s.txt", "old");
  // The leftover must neither stop the rewrite nor outlive it: the listing at the end expects
  // s.txt alone.
  Write(".s.txt.new", "left by a writer that died");
  int asked = 0;
  EXPECT_TRUE(files_.ReplaceFile(path, [&](const platform::FileContent& now) {
    ++asked;
    EXPECT_EQ(now.state, State::Present);
    EXPECT_EQ(now.bytes, "old");
    // The callback runs with the lock held, so what it reads and what replaces it belong to one
    // turn among writers that take the lock.
    EXPECT_FALSE(FolderIsFree());
    return std::optional<std::string>("new");
  }));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(FolderIsFree());
  EXPECT_EQ(files_.ReadFile(path).bytes, "new");
  EXPECT_EQ(Listing(), std::vector<std::string>{"s.txt"});
}

TEST_F(RealFiles, ARewriteThatWantsNothingWrittenLeavesTheFolderAsItWas) {
  const std::string path = Write("s.txt", "same");
  struct stat before {}, after {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  // An empty optional means that nothing is to be written. That still counts as success, and it
  // must not create a file that was absent.
  const auto nothing = [](const platform::FileContent&) { return std::optional<std::string>(); };
  EXPECT_TRUE(files_.ReplaceFile(path, nothing));
  EXPECT_TRUE(files_.ReplaceFile(dir_ + "/absent.txt", nothing));
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  // A replacement by rename would give the path a new inode, even with the same bytes.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(Listing(), std::vector<std::string>{"s.txt"});
}

TEST_F(RealFiles, WhatCannotBeReadOrLockedIsNotRewritten) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The FIFO fails because it cannot be read as a file, the second path because its folder is not
  // there to lock. In both cases the callback must not be asked.
  for (const std::string& path : {fifo, dir_ + "/gone/s.txt"}) {
    bool asked = false;
    EXPECT_FALSE(files_.ReplaceFile(path, [&](const platform::FileContent&) {
      asked = true;
      return std::optional<std::string>("new");
    })) << path;
    EXPECT_FALSE(asked) << path;
  }
  struct stat info {};
  // lstat looks at the path itself, to show that the FIFO was not replaced by a regular file.
  ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// Editors take no lock: an edit that lands between the read under the lock
// and the rename is merged, never undone. The rewrite itself makes the
// edit, at the moment the real window opens.
TEST_F(RealFiles, AnEditMadeDuringARewriteIsMergedAgainNotUndone) {
  using Outcome = platform::Replacement::Outcome;
  // Each case runs its edit inside the callback, after the content was read and before the result
  // is put in place. A changed file makes ReplaceFile call again with the new content, so "old"
  // followed by "edit 1" ends as "edit 1+mine".
  struct Case {
    const char* what;
    std::optional<std::string> initial;
    std::function<void(const std::string& path, int call)> edit;  // at each call of the rewrite
    Outcome outcome;
    std::vector<std::string> seen;      // what each call of the rewrite was given
    std::optional<std::string> result;  // the file at the end, absent when not set
  };
  // The rename puts a complete new file, with another inode, at the path in one step, as many
  // editors do on saving.
  const auto by_rename = [this](const std::string& path, int call) {
    fs::rename(Write("editor.tmp", "edit " + std::to_string(call)), path);
  };
  const Case cases[] = {
      {"an edit by rename during the first try",
       "old",
       [&](const std::string& path, int call) {
         if (call == 1) by_rename(path, call);
       },
       Outcome::Done,
       {"old", "edit 1"},
       "edit 1+mine"},
      {"an edit in place that changes the size",
       "old",
       [this](const std::string&, int call) {
         if (call == 1) Write("s.txt", "longer edit");
       },
       Outcome::Done,
       {"old", "longer edit"},
       "longer edit+mine"},
      {"an edit in place that keeps the size and the time",
       "old",
       [this](const std::string& path, int call) {
         // The edit is made on the first call only, so the second try finds the file at rest.
         if (call != 1) return;
         struct stat before {};
         ::stat(path.c_str(), &before);
         // Three bytes replace three bytes in the same inode, and the times are then set back.
         // Inode, size and modification time therefore match those before the edit, and a check of
         // these alone would miss it.
         Write("s.txt", "new");
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ::utimensat(AT_FDCWD, path.c_str(), times, 0);
       },
       Outcome::Done,
       {"old", "new"},
       "new+mine"},
      {"a file that appeared",
       std::nullopt,
       [&](const std::string& path, int call) {
         if (call == 1) by_rename(path, call);
       },
       Outcome::Done,
       {"", "edit 1"},
       "edit 1+mine"},
      {"a file that vanished",
       "old",
       [](const std::string& path, int call) {
         // The next call sees an absent file with no bytes, so the result is "+mine" and the file
         // is created again.
         if (call == 1) fs::remove(path);
       },
       Outcome::Done,
       {"old", ""},
       "+mine"},
      {"an edit at every try", "old", by_rename, Outcome::KeptChanging, {"old", "edit 1", "edit 2"}, "edit 3"},
  };
  // In the last case the file changes at each of the three calls. ReplaceFile then gives up with
  // KeptChanging, and the third edit stays on disk without "+mine".
  for (const Case& c : cases) {
    const std::string path = dir_ + "/s.txt";
    // Clears what the case before left; with no file there it does nothing, and that is how the
    // case of a file that appears begins.
    fs::remove(path);
    if (c.initial) Write("s.txt", *c.initial);
    std::vector<std::string> seen;
    const platform::Replacement done = files_.ReplaceFile(path, [&](const platform::FileContent& now) {
      seen.push_back(now.bytes);
      // The size after the push is the number of this call, starting at 1.
      c.edit(path, static_cast<int>(seen.size()));
      return std::optional<std::string>(now.bytes + "+mine");
    });
    EXPECT_EQ(done.outcome, c.outcome) << c.what;
    EXPECT_EQ(seen, c.seen) << c.what;
    const platform::FileContent file = files_.ReadFile(path);
    EXPECT_EQ(file.state == State::Present ? std::optional<std::string>(file.bytes) : std::nullopt, c.result)
        << c.what;
    EXPECT_EQ(Listing(), std::vector<std::string>{"s.txt"}) << c.what;  // no temporary file left
    EXPECT_TRUE(FolderIsFree()) << c.what;
  }
}

// A clock that moves on by each pause instead of waiting, and tells the
// test of each one.
class SteppingClock final : public platform::timing::Clock {
 public:
  explicit SteppingClock(std::function<void()> on_pause) : on_pause_(std::move(on_pause)) {}
  platform::timing::TimePoint Now() override { return now_; }
  void Pause(platform::timing::Milliseconds wait) override {
    // Time moves on before the callback runs, so a callback that looks at the clock would already
    // see the pause as over.
    now_ += wait;
    on_pause_();
  }

 private:
  // Starts at the zero time point, so Now() minus TimePoint{} is the sum of the pauses so far.
  platform::timing::TimePoint now_{};
  std::function<void()> on_pause_;
};

// Another process holds the folder's lock: the rewrite waits for it on its
// own clock, which the test moves on at every pause instead of waiting.
TEST_F(RealFiles, ARewriteWaitsForTheFolderLockAtMostTheWait) {
  using Outcome = platform::Replacement::Outcome;
  struct Case {
    const char* what;
    // Without a value the holder keeps the lock through the whole wait.
    std::optional<int> released_at_pause;  // the holder lets go at this pause
    platform::timing::Milliseconds wait;
    Outcome outcome;
    std::string result;
    std::string reason;
  };
  // The last case would let the lock go at a first pause, but with a wait of 0 no pause comes, so
  // the single try decides and the file stays "old".
  const Case cases[] = {
      {"a lock let go during the wait", 3, platform::kFolderLockWait, Outcome::Done, "new", ""},
      {"a lock held throughout", std::nullopt, platform::kFolderLockWait, Outcome::LockTimedOut, "old",
       "the folder's lock could not be had within 2 s"},
      {"one try, the lock held", 1, platform::timing::Milliseconds(0), Outcome::LockTimedOut, "old",
       "another process holds the folder's lock"},
  };
  for (const Case& c : cases) {
    const std::string path = Write("s.txt", "old");
    // The lock on this separate open stands in for the other process: it conflicts with the open
    // that ReplaceFile makes for itself.
    int holder = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    SteppingClock clock([&, pauses = 0]() mutable {
      // A comparison with an empty optional is false, so no pause matches then. Setting holder to
      // -1 marks it closed, so that the code after the rewrite does not close the same descriptor
      // twice.
      if (++pauses == c.released_at_pause) close(std::exchange(holder, -1));
    });
    platform::RealFileSystem files(clock);
    bool asked = false;
    const platform::Replacement done = files.ReplaceFile(
        path,
        [&](const platform::FileContent&) {
          asked = true;
          return std::optional<std::string>("new");
        },
        c.wait);
    if (holder >= 0) close(holder);
    EXPECT_EQ(done.outcome, c.outcome) << c.what;
    // The callback is asked only once the lock is held, so a timeout must leave it uncalled.
    EXPECT_EQ(asked, c.outcome == Outcome::Done) << c.what;
    EXPECT_EQ(files_.ReadFile(path).bytes, c.result) << c.what;
    if (c.outcome == Outcome::LockTimedOut) {
      // The whole wait on its own clock, not a pause more; one try, none.
      EXPECT_EQ(clock.Now() - platform::timing::TimePoint{}, c.wait) << c.what;
      EXPECT_EQ(done.reason, c.reason) << c.what;
    }
  }
}

// A link at the path stays a link: the file it points to is rewritten, and
// a rewrite names that file, whether it was written or not.
TEST_F(RealFiles, ARewriteThroughALinkRewritesAndNamesTheFileItPointsTo) {
  const std::string elsewhere = dir_ + "/etc";
  // The folder has to exist before the table below, whose first entry already writes a file into
  // it.
  ASSERT_TRUE(fs::create_directory(elsewhere));
  const std::string fifo = elsewhere + "/fifo.txt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* what;
    std::string target;
    bool done;
  } cases[] = {{"a file", Write("etc/s.txt", "old"), true}, {"a FIFO", fifo, false}};
  for (const auto& c : cases) {
    const std::string link = dir_ + "/link.txt";
    // Removes the link of the case before, not the file it points to.
    fs::remove(link);
    fs::create_symlink(c.target, link);
    const platform::Replacement done =
        files_.ReplaceFile(link, [](const platform::FileContent&) { return std::optional<std::string>("new"); });
    EXPECT_EQ(static_cast<bool>(done), c.done) << c.what;
    // The target is reported for the refused FIFO as well, so a message can name the real file in
    // both cases.
    EXPECT_EQ(done.target, c.target) << c.what;
    EXPECT_TRUE(fs::is_symlink(link)) << c.what;
    if (c.done) {
      EXPECT_EQ(files_.ReadFile(c.target).bytes, "new") << c.what;
    }
  }
}

TEST_F(RealFiles, ReadFileSaysWhyAFileCannotBeRead) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(files_.ReadFile(fifo).reason, "Not a regular file");
  // s.txt does not exist yet, so the lookup fails with nothing found. The next line creates it as
  // a regular file, and the same path then fails because a file is used as a folder. The order of
  // the two checks matters.
  EXPECT_EQ(files_.ReadFile(dir_ + "/s.txt/x").reason, "");  // absent: nothing to explain
  EXPECT_EQ(files_.ReadFile(Write("s.txt", "x") + "/x").reason, "Not a directory");
}

// Who rewrites the file, and what its replacement belongs to then. The ids
// are made up: only root can give a file to them, so this runs as root.
TEST_F(RealFiles, ARewriteKeepsOwnerGroupAndModeWhereTheWriterMay) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand files to other users";
  constexpr uid_t kOperator = 4711, kServer = 65534;
  constexpr gid_t kShared = 4712, kServerGroup = 65534, kFolderGroup = 4713;
  struct Case {
    const char* what;
    // The file's owner, group and mode before the rewrite; the mode is expected to come through
    // unchanged in each case, while new_owner and new_group say who holds the file afterwards.
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool setgid_folder;
    std::optional<uid_t> writer;      // root when not set
    std::vector<gid_t> writer_groups;  // supplementary groups of the writer
    uid_t new_owner;
    gid_t new_group;
  };
  // Only root can give a file to another user, so a rewrite by kServer leaves it owned by kServer.
  // A group can be kept by a member of it: with kShared among its groups the writer keeps 4712,
  // and without it the file ends up with the writer's own group.
  const Case cases[] = {
      {"root keeps everything", kOperator, kShared, 0640, false, {}, {}, kOperator, kShared},
      {"root in a set-group-ID folder", 0, 0, 0644, true, {}, {}, 0, 0},
      {"a member of the file's group keeps the group", kOperator, kShared, 0664, false, kServer, {kShared},
       kServer, kShared},
      {"its owner keeps owner and group", kServer, kShared, 0660, true, kServer, {kShared}, kServer, kShared},
      {"an outsider cannot keep the group", kOperator, kShared, 0666, false, kServer, {}, kServer, kServerGroup},
  };
  // Writers other than root must be able to create and rename files in this folder.
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  for (const Case& c : cases) {
    ASSERT_EQ(chown(dir_.c_str(), 0, kFolderGroup), 0);
    // In a set-group-ID folder new files take the folder's group, here 4713, so the expected group
    // comes about only if the rewrite sets it.
    ASSERT_EQ(chmod(dir_.c_str(), c.setgid_folder ? 02777 : 0777), 0);
    const std::string path = Write("s.txt", "old");
    ASSERT_EQ(chown(path.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    // The change of user is made in a child, because a process that has given up root this way
    // cannot take it back for the next case.
    const pid_t writer = fork();
    if (writer == 0) {
      // The groups are set before the user, since setgroups and setgid need the rights that setuid
      // gives away.
      if (c.writer && (setgroups(c.writer_groups.size(), c.writer_groups.data()) != 0 ||
                       setgid(kServerGroup) != 0 || setuid(*c.writer) != 0)) {
        // Status 2 means that the child could not become the writer and 1 that the rewrite failed.
        // _exit skips the exit handlers and the fixture's cleanup, which belong to the parent.
        _exit(2);
      }
      _exit(files_.ReplaceFile(path, [](const platform::FileContent&) { return std::optional<std::string>("new"); })
                ? 0
                : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what;
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(files_.ReadFile(path).bytes, "new") << c.what;
    EXPECT_EQ(after.st_uid, c.new_owner) << c.what;
    EXPECT_EQ(after.st_gid, c.new_group) << c.what;
    EXPECT_EQ(after.st_mode & 07777, c.mode) << c.what;
  }
}

TEST(ExecutablePath, NamesThisTestProgram) {
  const std::string path = platform::ExecutablePath();
  // The expected name is that of the test binary, so renaming the binary means changing it here
  // too.
  EXPECT_EQ(fs::path(path).filename(), "host_tests");
  EXPECT_TRUE(fs::path(path).is_absolute());
}

}  // namespace

namespace {

TEST(ChangeFileExt, ReplacesOrAppendsTheExtension) {
  // The extension runs from the last dot of the last path component: "x.tar.gz" loses only ".gz",
  // and the dot in "a.b/" does not count. Without a dot the new one is appended. The literals with
  // \x2E and \x2F are split because a hex escape would otherwise swallow the following "c" as
  // another digit.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"/srv/cgi-bin/corvane", ".txt", "/srv/cgi-bin/corvane.txt"},
      {"/srv/cgi-bin/corvane.cgi", ".html", "/srv/cgi-bin/corvane.html"},
      {"/srv/a.b/corvane", ".txt", "/srv/a.b/corvane.txt"},
      {"/srv/x.tar.gz", ".txt", "/srv/x.tar.txt"},
      {"corvane.", ".txt", "corvane.txt"},
      {"", ".txt", ".txt"},
      // 0x83 0x2E is one double-byte character whose second byte looks like ".".
      {"/srv/\x83\x2E" "cgi", ".txt", "/srv/\x83\x2E" "cgi.txt"},
      // ... and 0x95 0x2F one whose second byte looks like "/".
      {"/srv/a.b\x95\x2F" "c", ".txt", "/srv/a.txt"},
  };
  for (const auto& [path, ext, expected] : cases) EXPECT_EQ(platform::ChangeFileExt(path, ext), expected) << path;
}

}  // namespace
