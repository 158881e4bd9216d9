// Requests that wait for a busy device, as whole processes on a
// pseudo-terminal: served in the order they came, a waiter killed in the
// queue or whose answer nobody reads stalling nobody, and the quiet a
// device asks for between two exchanges kept from one request to the next.
#include <signal.h>
#include <sys/file.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "tests/process/program.h"
#include "tests/process/witness.h"
#include "tests/support/pty.h"

namespace {

using namespace std::chrono_literals;
using testsupport::kSuccess;
using testsupport::kTemplate;
using testsupport::PageResponse;
using testsupport::Program;
using testsupport::PseudoTerminal;

// A request started as a process of its own, its id known once it runs.
struct QueuedRequest {
  pid_t pid = 0;
  std::future<testsupport::ProcessResult> result;
};

QueuedRequest StartQueued(const Program& program, const std::string& body, bool unread = false) {
  auto pid = std::make_shared<std::promise<pid_t>>();
  QueuedRequest started;
  testsupport::ProcessSpec spec = program.PostSpec(body);
  spec.close_stdout_early = unread;  // the server stops reading: its client went away
  started.result = std::async(std::launch::async, [spec, pid] {
    return testsupport::RunProcess(spec, [&](pid_t id) { pid->set_value(id); });
  });
  started.pid = pid->get_future().get();
  return started;
}

// Whether it waits: its turn (in flock), or, first in line, for the holder
// to let the device go (sleeping between tries).
bool WaitsItsTurn(pid_t pid) { return testsupport::InFlock(pid) || testsupport::InSleep(pid); }

std::string QueueCommand(int n) { return "R" + std::to_string(100 + n) + ";"; }

// Twenty requests that come while another program holds the line, each a
// few milliseconds after the one before has begun to wait: once the line is
// let go, each has it in turn, in the order they came.
TEST(BusyDevice, RequestsAreServedInTheOrderTheyCame) {
  PseudoTerminal line;
  const int holder = line.OpenSlave();
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  Program program;
  program.WriteSettings(line.SlavePath(), "lockwait=30000\n");
  program.WriteTemplate(kTemplate);
  constexpr int kRequests = 20;
  std::vector<QueuedRequest> requests;
  std::string expected;
  for (int n = 0; n < kRequests; ++n) {
    requests.push_back(StartQueued(program, "zentakcommtext=" + QueueCommand(n)));
    expected += QueueCommand(n);
    ASSERT_TRUE(testsupport::Eventually([&] { return WaitsItsTurn(requests.back().pid); })) << "request " << n;
    ::poll(nullptr, 0, 5);  // the next comes 5 ms later
  }
  ::flock(holder, LOCK_UN);
  EXPECT_EQ(line.Read(expected.size()), expected);
  for (int n = 0; n < kRequests; ++n) {
    const auto result = requests[static_cast<std::size_t>(n)].result.get();
    EXPECT_EQ(result.out, PageResponse(kSuccess)) << "request " << n << ": " << result.err;
  }
}

// A waiter killed in the queue leaves it: the one after it is served right
// after the one before it.
TEST(BusyDevice, AKilledWaiterStallsNobody) {
  PseudoTerminal line;
  const int holder = line.OpenSlave();
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  Program program;
  program.WriteSettings(line.SlavePath(), "lockwait=30000\n");
  program.WriteTemplate(kTemplate);
  std::vector<QueuedRequest> requests;
  for (const char* text : {"first;", "killed;", "third;"}) {
    requests.push_back(StartQueued(program, std::string("zentakcommtext=") + text));
    ASSERT_TRUE(testsupport::Eventually([&] { return WaitsItsTurn(requests.back().pid); })) << text;
  }
  ::kill(requests[1].pid, SIGKILL);
  requests[1].result.get();
  ::flock(holder, LOCK_UN);
  EXPECT_EQ(line.Read(12), "first;third;");
  EXPECT_EQ(requests[0].result.get().out, PageResponse(kSuccess));
  EXPECT_EQ(requests[2].result.get().out, PageResponse(kSuccess));
}

// A waiter whose server stops reading its answer (the client went away)
// leaves the queue while it waits, and its command is never sent.
TEST(BusyDevice, AWaiterWhoseAnswerNobodyReadsLeavesTheQueue) {
  PseudoTerminal line;
  const int holder = line.OpenSlave();
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  Program program;
  program.WriteSettings(line.SlavePath(), "lockwait=30000\n");
  program.WriteTemplate(kTemplate);
  std::vector<QueuedRequest> requests;
  requests.push_back(StartQueued(program, "zentakcommtext=first;"));
  ASSERT_TRUE(testsupport::Eventually([&] { return WaitsItsTurn(requests.back().pid); }));
  requests.push_back(StartQueued(program, "zentakcommtext=unread;", true));
  EXPECT_EQ(requests[1].result.wait_for(10s), std::future_status::ready) << "it waited on for an answer nobody reads";
  requests.push_back(StartQueued(program, "zentakcommtext=third;"));
  ASSERT_TRUE(testsupport::Eventually([&] { return WaitsItsTurn(requests.back().pid); }));
  ::flock(holder, LOCK_UN);
  EXPECT_EQ(line.Read(12), "first;third;");
  EXPECT_EQ(requests[0].result.get().out, PageResponse(kSuccess));
  EXPECT_EQ(requests[2].result.get().out, PageResponse(kSuccess));
}

// With gap=500, a request that comes 100 ms after another sends no sooner
// than 500 ms after the other's exchange ended (its answer read): the
// gap holds between two processes.
TEST(BusyDevice, TheGapHoldsBetweenTwoRequests) {
  PseudoTerminal line;
  line.OpenSlave();  // the far end waits for the command instead of seeing the end of the data
  Program program;
  program.WriteSettings(line.SlavePath(), "lockwait=30000\ngap=500\n[Reply]\nwait=5000\nuntil=0d\n");
  program.WriteTemplate(kTemplate);
  QueuedRequest first = StartQueued(program, "zentakcommtext=A%0D");
  ASSERT_EQ(line.Read(2), "A\r");
  ::poll(nullptr, 0, 100);
  QueuedRequest second = StartQueued(program, "zentakcommtext=B%0D");
  const auto answered = std::chrono::steady_clock::now();  // before the first closes the line
  line.Send("a\r");
  EXPECT_EQ(line.Read(2), "B\r");
  EXPECT_GE(std::chrono::steady_clock::now() - answered, 500ms) << "the second request came within the gap";
  line.Send("b\r");
  EXPECT_EQ(first.result.get().out.find("Send Com Success") != std::string::npos, true);
  EXPECT_EQ(second.result.get().out.find("Send Com Success") != std::string::npos, true);
}

}  // namespace
