// Requests that wait for a busy device, as whole processes on a
// pseudo-terminal: served in the order they came, a waiter killed in the
// queue or whose answer nobody reads stalling nobody, and the quiet a
// device asks for between two exchanges kept from one request to the next.
#include <signal.h>
#include <sys/file.h>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>
#include <string>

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

// A request that sends, in the background; with `unread`, its server
// stops reading its answer at once, as when its client went away.
testsupport::Started StartQueued(const Program& program, const std::string& body, bool unread = false) {
  testsupport::ProcessSpec post = program.PostSpec(body);
  post.close_stdout_early = unread;
  return testsupport::StartProcess(std::move(post));
}

// Whether it waits: its turn (in flock), or, first in line, for the holder
// to let the device go (sleeping between tries).
bool WaitsItsTurn(pid_t pid) { return testsupport::InFlock(pid) || testsupport::InSleep(pid); }

std::string QueueCommand(int n) { return "R" + std::to_string(100 + n) + ";"; }

// A line another program holds until the test lets it go, and requests
// that queue for it meanwhile.
class HeldDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::flock(holder_, LOCK_EX | LOCK_NB), 0);
    program_.WriteSettings(line_.SlavePath(), "lockwait=30000\n");
    program_.WriteTemplate(kTemplate);
  }
  // Starts a request that sends `text`; unless its answer is `unread`, it
  // has begun to wait once this returns.
  testsupport::Started& Enqueue(const std::string& text, bool unread = false) {
    requests_.push_back(StartQueued(program_, "zentakcommtext=" + text, unread));
    if (!unread) {
      EXPECT_TRUE(testsupport::Eventually([&] { return WaitsItsTurn(requests_.back().pid); })) << text << " never waited";
    }
    return requests_.back();
  }
  void LetGo() { ::flock(holder_, LOCK_UN); }
  void ExpectServed(std::size_t n) {
    const auto result = requests_[n].result.get();
    EXPECT_EQ(result.out, PageResponse(kSuccess)) << "request " << n << ": " << result.err;
  }

  PseudoTerminal line_;
  const int holder_ = line_.OpenSlave();
  Program program_;
  std::deque<testsupport::Started> requests_;  // references to its entries stay valid as it grows
};

// Twenty requests that come while another program holds the line, each a
// few milliseconds after the one before has begun to wait: once the line is
// let go, each has it in turn, in the order they came.
TEST_F(HeldDevice, RequestsAreServedInTheOrderTheyCame) {
  std::string expected;
  for (int n = 0; n < 20; ++n) {
    Enqueue(QueueCommand(n));
    expected += QueueCommand(n);
    ::poll(nullptr, 0, 5);  // the next comes 5 ms later
  }
  LetGo();
  EXPECT_EQ(line_.Read(expected.size()), expected);
  for (std::size_t n = 0; n < requests_.size(); ++n) ExpectServed(n);
}

// A waiter killed in the queue leaves it: the one after it is served right
// after the one before it.
TEST_F(HeldDevice, AKilledWaiterStallsNobody) {
  Enqueue("first;");
  testsupport::Started& killed = Enqueue("killed;");
  Enqueue("third;");
  ::kill(killed.pid, SIGKILL);
  killed.result.get();
  LetGo();
  EXPECT_EQ(line_.Read(12), "first;third;");
  ExpectServed(0);
  ExpectServed(2);
}

// A waiter whose server stops reading its answer (the client went away)
// leaves the queue while it waits, and its command is never sent.
TEST_F(HeldDevice, AWaiterWhoseAnswerNobodyReadsLeavesTheQueue) {
  Enqueue("first;");
  testsupport::Started& unread = Enqueue("unread;", true);
  EXPECT_EQ(unread.result.wait_for(10s), std::future_status::ready) << "it waited on for an answer nobody reads";
  Enqueue("third;");
  LetGo();
  EXPECT_EQ(line_.Read(12), "first;third;");
  ExpectServed(0);
  ExpectServed(2);
}

// With gap=500, a request that comes 100 ms after another sends no sooner
// than 500 ms after the other's exchange ended (its answer read): the
// gap holds between two processes.
TEST(DeviceGap, HoldsBetweenTwoRequests) {
  PseudoTerminal line;
  line.OpenSlave();  // the far end waits for the command instead of seeing the end of the data
  Program program;
  program.WriteSettings(line.SlavePath(), "lockwait=30000\ngap=500\n[Reply]\nwait=5000\nuntil=0d\n");
  program.WriteTemplate(kTemplate);
  testsupport::Started first = StartQueued(program, "zentakcommtext=A%0D");
  ASSERT_EQ(line.Read(2), "A\r");
  ::poll(nullptr, 0, 100);
  testsupport::Started second = StartQueued(program, "zentakcommtext=B%0D");
  const auto answered = std::chrono::steady_clock::now();  // before the first closes the line
  line.Send("a\r");
  EXPECT_EQ(line.Read(2), "B\r");
  EXPECT_GE(std::chrono::steady_clock::now() - answered, 500ms) << "the second request came within the gap";
  line.Send("b\r");
  EXPECT_EQ(first.result.get().out.find("Send Com Success") != std::string::npos, true);
  EXPECT_EQ(second.result.get().out.find("Send Com Success") != std::string::npos, true);
}

}  // namespace
