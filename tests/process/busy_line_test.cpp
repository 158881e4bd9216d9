// The built program on a line that is busy: a request ended by a signal in
// the middle of a write leaves the line free for the next one, and requests
// that may wait for the line take turns on it.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <set>
#include <vector>

#include "tests/process/program.h"
#include "tests/process/witness.h"
#include "tests/support/pty.h"

namespace {

using testsupport::PageResponse;
using testsupport::Program;
using testsupport::PseudoTerminal;

using testsupport::kFailure;
using testsupport::kSuccess;
using testsupport::kTemplate;
constexpr uid_t kNobody = 65534;

// Runs the program as the unprivileged user; its folder and line are open
// to that user.
void BecomeNobody() {
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
}

TEST(BusyLine, ARequestEndedInTheMiddleOfAWriteLeavesTheLineFreeForTheNext) {
  struct Case {
    int signal;
    bool as_nobody;
  };
  // SIGTERM is what lighttpd and service managers send; SIGKILL leaves the
  // program no say at all. Root may open a line another process holds
  // exclusively, so an unprivileged user is what shows a flag left behind.
  const Case cases[] = {{SIGKILL, false}, {SIGTERM, false}, {SIGKILL, true}, {SIGTERM, true}};
  for (const auto& c : cases) {
    if (c.as_nobody && ::geteuid() != 0) continue;  // the program runs unprivileged already
    const std::string what = std::string(strsignal(c.signal)) + (c.as_nobody ? " as nobody" : "");
    PseudoTerminal line;
    Program program;
    program.WriteSettings(line.SlavePath());
    program.WriteTemplate(kTemplate);
    ASSERT_EQ(::chmod(line.SlavePath().c_str(), 0666), 0);
    ASSERT_EQ(::chown(program.dir.path().c_str(), kNobody, kNobody), 0);
    const std::function<void()> in_child = c.as_nobody ? BecomeNobody : std::function<void()>();

    // Output stopped: the write takes nothing and waits.
    const int stopper = line.OpenSlave();
    ASSERT_EQ(::tcflow(stopper, TCOOFF), 0);
    std::atomic<pid_t> pid{0};
    testsupport::ProcessSpec stalled = program.PostSpec("zentakcommtext=" + std::string(1000, 'k'));
    stalled.in_child = in_child;
    auto ended = std::async(std::launch::async, [&] {
      return testsupport::RunProcess(stalled, [&](pid_t started) { pid = started; });
    });
    // The program polls only while it waits for the line to take its bytes.
    const bool writing = testsupport::Eventually([&] { return pid != 0 && testsupport::InPoll(pid); });
    EXPECT_TRUE(writing) << what << ": the program never waited in its write";
    if (pid != 0) ::kill(pid, c.signal);
    const auto killed = ended.get();
    EXPECT_EQ(killed.signal, c.signal) << what << ": it did not end as the signal asks";
    EXPECT_EQ(killed.out, "") << what;
    ASSERT_EQ(::tcflow(stopper, TCOON), 0);
    line.CloseSlaves();

    testsupport::ProcessSpec next = program.PostSpec("zentakcommtext=after");
    next.in_child = in_child;
    const auto result = testsupport::RunProcess(next);
    EXPECT_EQ(result.out, PageResponse(kSuccess)) << what << ": " << result.err;
    EXPECT_EQ(line.ReadUntilClosed(), "after") << what;
  }
}

// Distinct payloads, long enough that two writes in flight at once would mix.
std::string Payload(int n) {
  return "<" + std::to_string(100 + n) + ">" + std::string(200, static_cast<char>('A' + n));
}

TEST(BusyLine, RequestsThatMayWaitForTheLineAllGetItInTurn) {
  PseudoTerminal line;
  Program program;
  program.WriteSettings(line.SlavePath(), "lockwait=60000\n");
  program.WriteTemplate(kTemplate);
  constexpr int kRequests = 20;
  std::vector<std::future<testsupport::ProcessResult>> requests;
  for (int n = 0; n < kRequests; ++n) {
    requests.push_back(
        std::async(std::launch::async, [&, n] { return program.Post("zentakcommtext=" + Payload(n)); }));
  }
  for (int n = 0; n < kRequests; ++n) {
    const auto result = requests[static_cast<std::size_t>(n)].get();
    EXPECT_EQ(result.out, PageResponse(kSuccess)) << "request " << n << ": " << result.err;
  }
  // Whole payloads one after another, each once.
  std::string rest = line.ReadUntilClosed();
  std::set<int> carried;
  while (!rest.empty()) {
    int n = 0;
    while (n < kRequests && rest.rfind(Payload(n), 0) != 0) ++n;
    ASSERT_LT(n, kRequests) << "bytes that begin no whole payload: " << rest.substr(0, 80);
    EXPECT_TRUE(carried.insert(n).second) << "payload " << n << " twice";
    rest.erase(0, Payload(n).size());
  }
  EXPECT_EQ(carried.size(), static_cast<std::size_t>(kRequests));
}

}  // namespace
