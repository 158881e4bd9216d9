// The audit record's destinations, for real: a file appended to whole, the
// system log's datagram socket, and each failure said rather than raised.
#include "platform/host/audit.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The tests append lines through SystemAuditLog and look at what arrives in a real file or at a
// real datagram socket. Append returns no value on success and otherwise a sentence with the
// destination and the system's reason. The fixture gives each test a new folder under /tmp for its
// files and its socket, and removes it with everything in it afterwards.
class AuditLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char folder[] = "/tmp/corvane-audit.XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  static std::string Read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
  }
  std::string folder_;
};

TEST_F(AuditLogTest, AFileGetsEachLineWholeAtItsEnd) {
  const std::string path = folder_ + "/audit.log";
  // The temporary stream closes at the end of this statement, so its text is in the file before
  // the first append.
  std::ofstream(path) << "kept\n";
  platform::SystemAuditLog log;
  EXPECT_EQ(log.Append(path, "time=1 a=b"), std::nullopt);
  EXPECT_EQ(log.Append(path, "time=2 c=d"), std::nullopt);
  EXPECT_EQ(Read(path), "kept\ntime=1 a=b\ntime=2 c=d\n");
  // Created where it is not, readable by its owner and group only.
  const std::string fresh = folder_ + "/fresh.log";
  EXPECT_EQ(log.Append(fresh, "x"), std::nullopt);
  EXPECT_EQ(std::filesystem::status(fresh).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
}

TEST_F(AuditLogTest, AFileThatCannotTakeTheLineSaysWhy) {
  platform::SystemAuditLog log;
  // Opening /dev/full succeeds and only the write fails, which sets "cannot write" apart from the
  // two "cannot open" cases.
  const struct {
    std::string path, why;
  } cases[] = {
      {folder_ + "/no-such-folder/audit.log", "cannot open " + folder_ + "/no-such-folder/audit.log: No such file or directory"},
      {"/dev/full", "cannot write /dev/full: No space left on device"},
      {folder_, "cannot open " + folder_ + ": Is a directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(log.Append(c.path, "time=1"), c.why) << c.path;
}

TEST_F(AuditLogTest, TheSystemLogGetsOneDatagramAsSyslogWouldSendIt) {
  const std::string socket_path = folder_ + "/log";
  const int server = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(server, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path is 29 characters and a terminator, which fits the 108 bytes of sun_path on Linux.
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  platform::SystemAuditLog log(socket_path);
  EXPECT_EQ(log.Append(std::string(platform::kSyslog), "time=1 outcome=sent"), std::nullopt);
  char buffer[512];
  // The datagram is queued by the time Append returns; MSG_DONTWAIT turns a missing one into a
  // failed check instead of a hang.
  const ssize_t got = ::recv(server, buffer, sizeof buffer, MSG_DONTWAIT);
  ::close(server);
  ASSERT_GT(got, 0);
  // The 14 expected in front is facility user, 1, times 8 plus severity info, 6.
  const std::string message(buffer, static_cast<std::size_t>(got));
  // user.info, the ident and the process, then the line; the log stamps
  // the time.
  EXPECT_EQ(message, "<14>corvane[" + std::to_string(::getpid()) + "]: time=1 outcome=sent");

  // No one listening: said, not raised, and nothing waits.
  platform::SystemAuditLog absent(folder_ + "/no-log");
  EXPECT_EQ(absent.Append(std::string(platform::kSyslog), "x"),
            "cannot write to the system log at " + folder_ + "/no-log: No such file or directory");
}

}  // namespace
