// The built program and its settings file on disk: an edit made while a
// request is in progress survives it, a file that cannot be read sends
// nothing and is left as it is, a complete file is left untouched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <atomic>
#include <cstdio>
#include <future>
#include <thread>
#include <utility>

#include "cgi/errorpages.h"
#include "tests/process/program.h"
#include "tests/support/pty.h"

namespace fs = std::filesystem;

namespace {

using testsupport::PageResponse, testsupport::Program, testsupport::PseudoTerminal;
using testsupport::kNone, testsupport::kSuccess, testsupport::kTemplate;
// "を読み込めません" (cannot read), in Shift-JIS, after the path.
const std::string kCannotRead = " \x82\xF0\x93\xC7\x82\xDD\x8D\x9E\x82\xDF\x82\xDC\x82\xB9\x82\xF1";

struct stat Stat(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

// The request is held in its write to the line (output stopped from a
// descriptor of the test's own) while the operator edits the file; the
// write-back at its end must keep the edit and fill in only what is missing.
TEST(SettingsFile, AnEditMadeWhileARequestIsInProgressSurvivesIt) {
  struct Case {
    const char* what;
    std::function<void(const Program&, const std::string&)> edit;
  };
  const Case cases[] = {
      {"an editor's save: a new file renamed onto it",
       [](const Program& p, const std::string& text) {
         fs::rename(p.dir.Write("corvane.txt.edit", text), p.settings_path());
       }},
      {"rewritten in place", [](const Program& p, const std::string& text) { p.dir.Write("corvane.txt", text); }},
  };
  for (const Case& c : cases) {
    PseudoTerminal line;
    Program program;
    program.WriteTemplate(kTemplate);
    // Keys missing, and bps in a spelling the program does not write: the
    // end of the request has something to write.
    program.dir.Write("corvane.txt", "[RS232C]\nbps=0x2580\nportname=" + line.SlavePath() + "\n");
    const termios initial = line.Settings();
    ASSERT_NE(cfgetospeed(&initial), B9600) << "the line must not start at the file's rate";
    const int stopper = line.OpenSlave();
    ASSERT_EQ(tcflow(stopper, TCOOFF), 0);

    auto request = std::async(std::launch::async, [&] { return program.Post("zentakcommtext=ABC"); });
    // The line gets the file's 9600 bit/s when the port opens, after the
    // settings were read; from then on the request waits in its write.
    ASSERT_TRUE(testsupport::Eventually([&] {
      const termios now = line.Settings();
      return cfgetospeed(&now) == B9600;
    })) << c.what;
    c.edit(program, "[RS232C]\nbps=19200\nportname=ttyUSB9\nstopbit=2\n");
    ASSERT_EQ(tcflow(stopper, TCOON), 0);
    const auto result = request.get();

    EXPECT_EQ(result.out, PageResponse(kSuccess)) << c.what;
    line.CloseSlaves();
    EXPECT_EQ(line.ReadUntilClosed(), "ABC") << c.what;
    EXPECT_EQ(program.dir.Read("corvane.txt"),
              "[RS232C]\nbps=19200\nportname=ttyUSB9\nstopbit=2\ncharbit=8\nflowflag=1\nparitymode=" + kNone +
                  "\nreadinterval=0\n[Display]\nHTML_DIR=" + program.template_path() + "\n")
        << c.what;
  }
}

// Each file below would name the test's line if it were read; the request
// runs as an unprivileged user when the tests run as root, as a web server
// runs it.
TEST(SettingsFile, AFileThatCannotBeReadGivesTheServerErrorReplyAndSendsNothing) {
  struct Case {
    const char* what;
    std::function<void(const Program&, const std::string& settings)> make;
    std::string reason;
  };
  std::string utf16 = "\xFF\xFE";
  int fifo_writer = -1;
  const Case cases[] = {
      {"mode 0000",
       [](const Program& p, const std::string& settings) {
         p.dir.Write("corvane.txt", settings);
         chmod(p.settings_path().c_str(), 0);
       },
       "Permission denied"},
      {"write-only, in a folder the server may write",
       [](const Program& p, const std::string& settings) {
         p.dir.Write("corvane.txt", settings);
         chmod(p.settings_path().c_str(), 0200);
         chown(p.settings_path().c_str(), 65534, 65534);
         chmod(p.dir.path().c_str(), 0777);
       },
       "Permission denied"},
      {"a FIFO with a writer",
       [&](const Program& p, const std::string& settings) {
         mkfifo(p.settings_path().c_str(), 0666);
         fifo_writer = open(p.settings_path().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
         (void)!write(fifo_writer, settings.data(), settings.size());
       },
       "Not a regular file"},
      {"a link to /dev/null",
       [](const Program& p, const std::string&) { fs::create_symlink("/dev/null", p.settings_path()); },
       "Not a regular file"},
      {"UTF-16",
       [&](const Program& p, const std::string& settings) {
         for (const char c : settings) utf16 += {c, '\0'};
         p.dir.Write("corvane.txt", utf16);
       },
       "UTF-16 text; save it as UTF-8 or Shift-JIS"},
  };
  for (const Case& c : cases) {
    PseudoTerminal line;
    chmod(line.SlavePath().c_str(), 0666);
    Program program;
    program.WriteTemplate(kTemplate);
    chmod(program.dir.path().c_str(), 0755);
    c.make(program, "[RS232C]\nportname=" + line.SlavePath() + "\n");
    const struct stat before = Stat(program.settings_path());

    const auto result = program.Post("zentakcommtext=ABC", {}, [] {
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
      // A program that fell back to the defaults would send to COM1, the
      // console here: it must be out of this user's reach.
      if (access("/dev/ttyS0", W_OK) == 0) _exit(4);
    });
    ASSERT_NE(result.exit_code, 4) << "this user can write /dev/ttyS0; run the tests as root or another user";
    const auto reply =
        cgi::MakeServerErrorReply("EIniFileException", program.settings_path() + kCannotRead + " (" + c.reason + ")");
    EXPECT_EQ(result.out, reply.header + reply.body) << c.what;
    EXPECT_EQ(result.err, "") << c.what;  // no port was opened
    EXPECT_EQ(result.exit_code, 0) << c.what;
    EXPECT_EQ(line.ReadUntilClosed(std::chrono::milliseconds(0)), "") << c.what;

    // Nothing was written back: the same file, and nothing beside it.
    const struct stat after = Stat(program.settings_path());
    EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << c.what;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(program.dir.path())) ++entries;
    EXPECT_EQ(entries, 3u) << c.what;  // the program, its template, its settings
    if (fifo_writer >= 0) close(std::exchange(fifo_writer, -1));
  }
}

TEST(SettingsFile, ACompleteFileIsNotRewrittenAnIncompleteOneIsFilledIn) {
  PseudoTerminal line;
  Program program;
  program.WriteTemplate(kTemplate);
  for (const bool complete : {true, false}) {
    if (complete) program.WriteSettings(line.SlavePath());
    else program.dir.Write("corvane.txt", "[RS232C]\nportname=" + line.SlavePath() + "\n");
    const std::string found = program.dir.Read("corvane.txt");
    const struct stat before = Stat(program.settings_path());
    EXPECT_EQ(program.Post("zentakcommtext=A").out, PageResponse(kSuccess));
    EXPECT_EQ(line.ReadUntilClosed(), "A");
    const struct stat after = Stat(program.settings_path());
    EXPECT_EQ(after.st_ino == before.st_ino, complete);
    // A rewrite within the same tick of the file system's clock keeps the
    // time: only the untouched file says something by it.
    if (complete) {
      EXPECT_TRUE(after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec);
    }
    EXPECT_EQ(program.dir.Read("corvane.txt") == found, complete);
  }
}

// A value longer than a read returns comes back cut; writing that back would
// cut the file's value after one request.
TEST(SettingsFile, ALongValueIsKeptAsWritten) {
  const std::string long_text(3000, 'x');
  const std::pair<std::string, std::string> cases[] = {
      {kNone + long_text, "/dev/null"},  // paritymode
      {kNone, testsupport::kNoDevice + "/" + long_text},  // portname
  };
  for (const auto& [parity, port] : cases) {
    Program program;
    program.WriteTemplate(kTemplate);
    program.dir.Write("corvane.txt", "[RS232C]\nbps=9600\ncharbit=8\nflowflag=1\nparitymode=" + parity +
                                         "\nportname=" + port + "\nstopbit=1\nreadinterval=0\n[Display]\nHTML_DIR=" +
                                         program.template_path() + "\n");
    const std::string found = program.dir.Read("corvane.txt");
    const struct stat before = Stat(program.settings_path());
    EXPECT_EQ(program.Post("zentakcommtext=A").exit_code, 0);
    EXPECT_EQ(Stat(program.settings_path()).st_ino, before.st_ino) << "not rewritten";
    EXPECT_EQ(program.dir.Read("corvane.txt"), found);
  }
}

// COM1, the port a file without portname would fall back to, is the
// console on many machines. In a mount namespace of the request's own a
// second pseudo-terminal stands in its place, so whatever reaches COM1
// shows there.
class GuessedPort : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::ProcessSpec probe_spec;
    probe_spec.program = "/bin/true";
    probe_spec.in_child = [this] { EnterNamespace(); };
    const auto probe = testsupport::RunProcess(probe_spec);
    if (probe.exit_code == kNoNamespace) GTEST_SKIP() << "no private mount namespace here (needs root)";
    program_.WriteTemplate(kTemplate);
  }
  void EnterNamespace() const {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(com1_.SlavePath().c_str(), "/dev/ttyS0", nullptr, MS_BIND, nullptr) != 0) {
      _exit(kNoNamespace);
    }
  }
  testsupport::ProcessResult Post(const std::string& body) {
    return program_.Post(body, {}, [this] { EnterNamespace(); });
  }

  // 200 requests while `edit` runs again and again on a thread of its own:
  // nothing reaches COM1, the file never names it, and every request that
  // sent put its byte on `line`. How many sent, and how many were refused
  // for want of a port.
  std::pair<int, int> RequestsWhile(PseudoTerminal& line, const std::function<void()>& edit) {
    std::atomic<bool> done{false};
    std::thread editor([&] {
      while (!done) edit();
    });
    int sent = 0, refused = 0;
    for (int i = 0; i < 200; ++i) {
      const auto result = Post("zentakcommtext=A");
      if (result.out == PageResponse(kSuccess)) ++sent;
      if (result.out.find("has no portname in [RS232C]") != std::string::npos) ++refused;
      EXPECT_EQ(result.exit_code, 0);
    }
    done = true;
    editor.join();
    EXPECT_EQ(com1_.ReadUntilClosed(), "") << "reached COM1";
    EXPECT_EQ(program_.dir.Read("corvane.txt").find("COM1"), std::string::npos);
    EXPECT_EQ(line.ReadUntilClosed(), std::string(static_cast<std::size_t>(sent), 'A'));
    return {sent, refused};
  }

  static constexpr int kNoNamespace = 97;
  PseudoTerminal com1_;
  Program program_;
};

TEST_F(GuessedPort, TheStandInCatchesWhatGoesToCom1) {
  program_.WriteSettings("COM1");
  EXPECT_EQ(Post("zentakcommtext=A").out, PageResponse(kSuccess));
  EXPECT_EQ(com1_.ReadUntilClosed(), "A");
}

TEST_F(GuessedPort, AFileWithoutPortnameIsRefusedAndLeftAlone) {
  for (const std::string& text : {std::string(), "[RS232C]\nbps=9600\n[Display]\nHTML_DIR=" + program_.template_path() + "\n",
                                  "[RS232C]\nportname=\n[Display]\nHTML_DIR=" + program_.template_path() + "\n"}) {
    program_.dir.Write("corvane.txt", text);
    const struct stat before = Stat(program_.settings_path());
    const auto result = Post("zentakcommtext=A");
    const auto reply =
        cgi::MakeServerErrorReply("EIniFileException", program_.settings_path() + " has no portname in [RS232C]");
    EXPECT_EQ(result.out, reply.header + reply.body);
    EXPECT_EQ(com1_.ReadUntilClosed(), "");
    const struct stat after = Stat(program_.settings_path());
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(program_.dir.Read("corvane.txt"), text);
  }
}

// An operator replaces the file as install(1) does (the old one removed, a
// new one created in its place) again and again while requests run: a
// request in the moment between finds no file and creates the first run's,
// which names no port. Nothing reaches COM1, and the file never names it.
TEST_F(GuessedPort, AFileReplacedByInstallWhileRequestsRunNeverSendsToCom1) {
  PseudoTerminal line;
  const std::string source = program_.dir / "corvane.txt.new";
  program_.dir.Write("corvane.txt.new", "[RS232C]\nportname=" + line.SlavePath() +
                                            "\nbps=9600\ncharbit=8\nflowflag=1\nparitymode=" + kNone +
                                            "\nstopbit=1\nreadinterval=0\n[Display]\nHTML_DIR=" +
                                            program_.template_path() + "\n");
  fs::copy_file(source, program_.settings_path());
  std::atomic<int> installs{0}, failed{0};
  const auto [sent, refused] = RequestsWhile(line, [&] {
    testsupport::ProcessSpec install;
    install.program = "/usr/bin/install";
    install.args = {"-m", "644", source, program_.settings_path()};
    (testsupport::RunProcess(install).exit_code == 0 ? installs : failed)++;
  });
  EXPECT_GT(installs.load(), 0);
  std::printf("replaced by install: %d of 200 sent, %d refused for want of portname; %d installs, %d failed\n", sent,
              refused, installs.load(), failed.load());
}

// An operator rewrites the file in place (truncate, then write, as a shell's
// "cat > corvane.txt" does) again and again while requests run: a request
// that reads it in between finds it empty or cut, and must not guess.
TEST_F(GuessedPort, AFileRewrittenInPlaceWhileRequestsRunNeverSendsToCom1) {
  PseudoTerminal line;
  // The port by a name of the test's own, which no cut of it names: a cut
  // value opens nothing.
  fs::create_symlink(line.SlavePath(), program_.dir / "port-of-the-test");
  const std::string text = "[RS232C]\nportname=" + (program_.dir / "port-of-the-test") +
                           "\nbps=9600\ncharbit=8\nflowflag=1\nparitymode=" + kNone +
                           "\nstopbit=1\nreadinterval=0\n[Display]\nHTML_DIR=" + program_.template_path() + "\n";
  program_.dir.Write("corvane.txt", text);
  // Besides the two outcomes counted, a request that found a value cut
  // opens nothing or finds no template.
  const auto [sent, refused] = RequestsWhile(line, [&] {
    const int fd = open(program_.settings_path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return;
    const std::size_t half = text.size() / 2;
    (void)!write(fd, text.data(), half);
    (void)!write(fd, text.data() + half, text.size() - half);
    close(fd);
    poll(nullptr, 0, 1);  // a rewrite each millisecond: most requests find the file whole
  });
  std::printf("in-place rewrites: %d of 200 sent, %d refused for want of portname\n", sent, refused);
}

}  // namespace
