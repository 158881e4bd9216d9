// The built program's write-back of its settings file when another process
// gets in its way: a folder lock held by someone else does not hold the
// answer or the process, and an operator's edit made while the write-back
// is under way is never undone.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "tests/process/program.h"
#include "tests/process/witness.h"
#include "tests/support/pty.h"
#include "tests/support/sanitizers.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using testsupport::PageResponse, testsupport::Program, testsupport::PseudoTerminal;
using testsupport::kNone, testsupport::kSuccess, testsupport::kTemplate;
using testsupport::UsableStrace;

// A settings file naming `port`, with `readinterval` only when asked.
std::string Settings(const Program& program, const std::string& port, const std::string& bps, bool readinterval) {
  std::string text = testsupport::GoldenSettings(port, program.template_path());
  text.replace(text.find("bps=9600"), 8, "bps=" + bps);
  if (!readinterval) text.erase(text.find("readinterval=0\n"), 15);
  return text;
}

std::vector<std::string> Listing(const Program& program) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(program.dir.path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

ino_t Inode(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

// Someone holds the folder's lock (another request writing the same keys,
// or `flock <folder> sleep 600`): the write-back tries it once and leaves
// the file to the next request, so that neither the answer nor the process
// waits for it.
TEST(WriteBack, AFolderLockHeldElsewhereHoldsNeitherTheAnswerNorTheProcess) {
  // Standard input and output as two pipes (Apache's mod_cgi, fcgiwrap),
  // or as one socket (mod_cgid): the answer ends only when both are let go.
  for (const bool one_socket : {false, true}) {
    PseudoTerminal line;
    Program program;
    program.WriteTemplate(kTemplate);
    program.dir.Write("corvane.txt", Settings(program, line.SlavePath(), "9600", false));
    const std::string before = program.dir.Read("corvane.txt");
    const ino_t inode = Inode(program.settings_path());
    const int holder = open(program.dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);

    testsupport::ProcessSpec post = program.PostSpec("zentakcommtext=ABC");
    post.one_socket = one_socket;
    post.kill_after = 10s;  // a process that waits for ever fails the test, not hangs it
    const testsupport::ProcessResult result = testsupport::RunProcess(post);
    close(holder);

    SCOPED_TRACE(one_socket ? "one socket" : "two pipes");
    EXPECT_EQ(result.out, PageResponse(kSuccess));
    EXPECT_LT(result.out_closed_after, 1s) << "the answer waited for the write-back";
    EXPECT_LT(result.ended_after, 1s) << "the write-back waited for the lock";
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "corvane: cannot write " + program.settings_path() + ": another process holds the folder's lock\n");
    EXPECT_EQ(line.ReadUntilClosed(), "ABC");
    EXPECT_EQ(program.dir.Read("corvane.txt"), before);
    EXPECT_EQ(Inode(program.settings_path()), inode);
    EXPECT_EQ(Listing(program), (std::vector<std::string>{"corvane", "corvane.html", "corvane.txt"}));
  }
}

// The Debian package keeps the settings in /etc and links them beside the
// program: a write-back that fails names the file in /etc, the one to look
// at, not the link.
TEST(WriteBack, AFailureThroughALinkNamesTheFileItPointsTo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  PseudoTerminal line;
  Program program;
  testsupport::TempDir etc;
  program.WriteTemplate(kTemplate);
  const std::string target = etc.Write("corvane.txt", Settings(program, line.SlavePath(), "9600", false));
  fs::create_symlink(target, program.settings_path());
  ASSERT_EQ(chmod(line.SlavePath().c_str(), 0666), 0);
  ASSERT_EQ(chmod(etc.path().c_str(), 0755), 0);
  ASSERT_EQ(chown(program.dir.path().c_str(), 65534, 65534), 0);
  testsupport::ProcessSpec post = program.PostSpec("zentakcommtext=ABC");
  post.in_child = [] {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
  };
  const auto result = testsupport::RunProcess(post);
  EXPECT_EQ(result.out, PageResponse(kSuccess));
  EXPECT_EQ(result.err, "corvane: cannot write " + target + ": Permission denied\n");
  EXPECT_EQ(line.ReadUntilClosed(), "ABC");
  EXPECT_TRUE(fs::is_symlink(program.settings_path()));
}

// A request whose write-back strace holds in the system call `held_in` for
// `delay_us` microseconds the first time it comes, on a settings file with
// a key missing, so that the end writes it back: the program, its line,
// strace's log and what the write-back makes of the file.
struct HeldWriteBack {
  HeldWriteBack(const std::string& strace, const std::string& held_in, const std::string& delay_us) {
    program.WriteTemplate(kTemplate);
    program.dir.Write("corvane.txt", Settings(program, line.SlavePath(), "9600", false));
    post.args = {"-f", "-e", "trace=" + held_in, "-e", "inject=" + held_in + ":delay_enter=" + delay_us + ":when=1",
                 "-o", trace / "log", program.exe()};
    post.program = strace;
    // LeakSanitizer stops the process under ptrace, which strace already holds.
    if (kUnderAddressSanitizer) post.env["ASAN_OPTIONS"] = "detect_leaks=0";
    post.kill_after = 20s;
  }
  // The request answered as ever, its command on the line, and nothing of
  // the write-back's left behind in the folder.
  void ExpectAnsweredAndTidy(const testsupport::ProcessResult& result, const std::string& what) {
    EXPECT_EQ(result.out, PageResponse(kSuccess)) << what;
    EXPECT_EQ(result.err, "") << what;
    EXPECT_EQ(line.ReadUntilClosed(), "ABC") << what;
    EXPECT_EQ(Listing(program), (std::vector<std::string>{"corvane", "corvane.html", "corvane.txt"})) << what;
  }

  PseudoTerminal line;
  Program program;
  testsupport::TempDir trace;
  const std::string merged = Settings(program, line.SlavePath(), "9600", true);
  testsupport::ProcessSpec post = program.PostSpec("zentakcommtext=ABC");
};

// Apache and lighttpd send SIGTERM to a program still running once they
// have its answer. The write-back that follows the answer must not be cut
// short by it: here it is held in the fsync of its new file when the signal
// comes.
TEST(WriteBack, ATerminationSignalAfterTheAnswerWaitsForTheWriteBack) {
  std::string why_not;
  const std::string strace = UsableStrace(why_not);
  if (strace.empty()) GTEST_SKIP() << why_not;
  HeldWriteBack request(strace, "fsync", "1000000");
  std::promise<pid_t> started;
  auto running = std::async(std::launch::async, [&] {
    return testsupport::RunProcess(request.post, [&](pid_t pid) { started.set_value(pid); });
  });
  const pid_t tracer = started.get_future().get();
  // The program is strace's child; it is in the write-back once its new
  // file holds all its bytes.
  pid_t pid = 0;
  const bool held = testsupport::Eventually([&] {
    std::ifstream children("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children");
    if (!(children >> pid)) return false;
    return request.program.dir.Read(".corvane.txt.new") == request.merged;
  });
  if (held) kill(pid, SIGTERM);
  const testsupport::ProcessResult result = running.get();
  ASSERT_TRUE(held) << result.out << result.err;

  request.ExpectAnsweredAndTidy(result, "SIGTERM");
  EXPECT_EQ(request.program.dir.Read("corvane.txt"), request.merged);
}

// The write-back is held for 2 s at one of its steps between its read of
// the file under the folder's lock and the new file taking the file's
// place, while an editor saves the file the usual way: a new file renamed
// over it. Editors take no lock, so the write-back must see the edit and
// keep it: held in the fsync of its new file, it sees the edit before it
// renames; held at the rename itself, after the last look, it finds the
// edit in what the rename took out, and puts it back.
TEST(WriteBack, AnEditSavedWhileTheWriteBackIsUnderWayIsKept) {
  std::string why_not;
  const std::string strace = UsableStrace(why_not);
  if (strace.empty()) GTEST_SKIP() << why_not;

  struct Case {
    std::string held_in;
    std::string log_shows;  // in strace's log once the call is held; "" for none
  };
  const Case cases[] = {{"fsync", ""}, {"renameat2", "renameat2("}};
  for (const Case& c : cases) {
    HeldWriteBack request(strace, c.held_in, "2000000");
    const Program& program = request.program;
    const std::string edit = Settings(program, request.line.SlavePath(), "19200", true);
    auto running = std::async(std::launch::async, [&] { return testsupport::RunProcess(request.post); });

    // The new file holds all its bytes, and the write-back is in the call.
    const bool held = testsupport::Eventually([&] {
      return program.dir.Read(".corvane.txt.new") == request.merged &&
             (c.log_shows.empty() || request.trace.Read("log").find(c.log_shows) != std::string::npos);
    });
    if (held) fs::rename(program.dir.Write("corvane.txt.edit", edit), program.settings_path());
    const testsupport::ProcessResult result = running.get();
    ASSERT_TRUE(held) << c.held_in << ": the write-back never got there; stderr: " << result.err;

    request.ExpectAnsweredAndTidy(result, c.held_in);
    EXPECT_EQ(result.exit_code, 0) << c.held_in;
    EXPECT_EQ(program.dir.Read("corvane.txt"), edit) << c.held_in;
  }
}

}  // namespace
