// Worker threads and the synchronised call.
#include "platform/runtime/thread.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A thread whose body is given by the test.
class Worker : public TThread {
 public:
  // Created suspended, because body_ is set only after the base constructor returns and Execute
  // needs it.
  explicit Worker(std::function<void(Worker&)> body) : TThread(true), body_(std::move(body)) {}
  // The thread must end here: once this body returns, body_ is destroyed and the Execute override
  // is gone.
  ~Worker() override { StopAndWait(); }
  using TThread::PauseUnlessTerminated;
  using TThread::Synchronize;
  int runs = 0;

 protected:
  void Execute() override {
    ++runs;
    body_(*this);
  }

 private:
  std::function<void(Worker&)> body_;
};

TEST(TThread, WaitForRunsHandedOverCallsOnTheWaitingThreadInOrder) {
  const auto main_thread = std::this_thread::get_id();
  std::vector<int> order;
  std::vector<std::thread::id> ran_on;
  Worker worker([&](Worker& self) {
    for (int i = 1; i <= 3; ++i) {
      // The loop counter is captured by value, the vectors by reference; only the waiting thread
      // touches them.
      self.Synchronize([&, i] {
        order.push_back(i);
        ran_on.push_back(std::this_thread::get_id());
      });
    }
  });
  worker.Resume();
  worker.WaitFor();  // would never return if it did not run the calls
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ran_on, std::vector<std::thread::id>(3, main_thread));
  EXPECT_TRUE(worker.Finished());
}

TEST(TThread, CheckSynchronizeRunsACallThatArrivesWhileItWaits) {
  bool ran = false;
  Worker worker([&](Worker& self) { self.Synchronize([&] { ran = true; }); });
  EXPECT_FALSE(CheckSynchronize()) << "nothing is pending yet";
  worker.Resume();
  // The round limit makes a call that never arrives end the loop. The flag needs no lock, since
  // the call runs on this thread.
  for (int i = 0; i < 100 && !ran; ++i) CheckSynchronize(100);
  EXPECT_TRUE(ran);
  worker.WaitFor();
}

TEST(TThread, AnErrorInAHandedOverCallEndsTheThreadQuietly) {
  bool went_on = false;
  Worker worker([&](Worker& self) {
    self.Synchronize([] { throw std::runtime_error("handler failed"); });
    went_on = true;
  });
  worker.Resume();
  // The handler throws on this thread, inside the wait, yet the error must surface in the worker's
  // Synchronize, which skips the line after it.
  EXPECT_NO_THROW(worker.WaitFor());
  EXPECT_FALSE(went_on);
  ASSERT_TRUE(worker.FatalException());
  try {
    std::rethrow_exception(worker.FatalException());
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "handler failed");
  }
}

TEST(TThread, AThreadTerminatedBeforeItStartsDoesNotRunItsBody) {
  Worker worker([](Worker&) {});
  worker.Terminate();
  worker.Resume();
  worker.WaitFor();
  EXPECT_EQ(worker.runs, 0);
  EXPECT_TRUE(worker.Finished());
}

TEST(TThread, DestroyingARunningThreadStopsItAndOneNeverStartedIsFine) {
  bool stopped = false;
  std::promise<void> started;
  {
    Worker worker([&](Worker& self) {
      started.set_value();
      while (!self.Terminated()) self.PauseUnlessTerminated(std::chrono::hours(1));
      stopped = true;
    });
    worker.Resume();
    // Without this wait the destructor could terminate the worker before its body began, and the
    // body would then be skipped, leaving stopped false.
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Destroyed before the running worker, without ever having been resumed.
    Worker idle([](Worker&) {});
  }
  EXPECT_TRUE(stopped);
}

TEST(TThread, SynchronizeOnTheMainThreadRunsTheCallAtOnce) {
  Worker worker([](Worker&) {});
  bool ran = false;
  // The worker is never resumed and nobody else handles pending calls, so a queued call would wait
  // forever.
  worker.Synchronize([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(TThread, MustBeCreatedSuspended) {
  struct Eager : TThread {
    // The base constructor throws, so no Eager is ever complete and no destructor of its own has
    // to stop a thread.
    Eager() : TThread(false) {}
    void Execute() override {}
  };
  EXPECT_THROW(Eager(), std::logic_error);
}

}  // namespace
