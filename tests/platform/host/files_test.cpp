// The real file system: reads under a lock, refused files, paths.
#include "platform/host/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include "platform/runtime/exceptions.h"

namespace fs = std::filesystem;

namespace {

class RealFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvane-files-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string dir_;
  platform::RealFileSystem files_;
};

TEST_F(RealFiles, ExistenceCountsFilesButNotDirectories) {
  EXPECT_TRUE(files_.FileExists(Write("a.html", "x")));
  EXPECT_FALSE(files_.FileExists(dir_));
  EXPECT_FALSE(files_.FileExists(dir_ + "/missing"));
  EXPECT_FALSE(files_.FileExists(""));
}

TEST_F(RealFiles, ReadsEveryByte) {
  const std::string bytes("a\0b\r\n\xff", 6);
  EXPECT_EQ(files_.ReadDenyingWriters(Write("t.html", bytes)), bytes);
}

TEST_F(RealFiles, RefusesWhatCannotBeReadAsAFile) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(files_.ReadDenyingWriters(fifo), EFOpenError);  // must not hang either
  EXPECT_THROW(files_.ReadDenyingWriters(dir_ + "/missing"), EFOpenError);
  EXPECT_THROW(files_.ReadDenyingWriters(dir_), EFOpenError);
}

TEST_F(RealFiles, AFileHeldExclusivelyCannotBeOpened) {
  const std::string path = Write("held.html", "x");
  const int holder = open(path.c_str(), O_RDWR);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  try {
    files_.ReadDenyingWriters(path);
    ADD_FAILURE() << "read a file that another holder locks";
  } catch (const EFOpenError& e) {
    EXPECT_NE(e.Message().find(path), std::string::npos) << e.Message();
    EXPECT_EQ(e.ClassName(), "EFOpenError");
  }
  close(holder);
  EXPECT_EQ(files_.ReadDenyingWriters(path), "x");
}

TEST(ExecutablePath, NamesThisTestProgram) {
  const std::string path = platform::ExecutablePath();
  EXPECT_EQ(fs::path(path).filename(), "host_tests");
  EXPECT_TRUE(fs::path(path).is_absolute());
}

}  // namespace

namespace {

TEST(ChangeFileExt, ReplacesOrAppendsTheExtension) {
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
