/*
 * Exercises CThreadPool from start through commit to stop, join and destruction. Jobs are held at
 * a Gate and report through atomics that they have begun, which makes a busy pool a known state
 * instead of a matter of timing. Results, exceptions and refusals come back through the futures
 * that commit returns. A stopped pool takes no further job from its queue but lets a running one
 * finish.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "teacher/foundation/threadpool.h"
#include "tests/support/wait.h"

using namespace std::chrono_literals;

namespace {

// A gate that jobs wait at until the test opens it.
class Gate {
 public:
  void Wait() { opened_.wait(); }
  // May be called once per gate, since a second set_value throws; waits after it return at once.
  void Open() { promise_.set_value(); }

 private:
  std::promise<void> promise_;
  // Must stay below promise_, from which it is initialised.
  std::shared_future<void> opened_ = promise_.get_future().share();
};

bool WaitUntil(const std::function<bool()>& condition) { return testsupport::WaitUntil(condition); }

TEST(CThreadPool, StartCountIsSixteenBitAndAtLeastOne) {
  // The count is cut to its low 16 bits and then raised to at least 1: 65536 leaves 0 and starts 1
  // worker, 65538 leaves 2.
  struct Case {
    uint32_t asked;
    int started;
  } cases[] = {{0, 1}, {1, 1}, {10, 10}, {65536, 1}, {65538, 2}};
  for (const Case& c : cases) {
    CThreadPool pool;
    EXPECT_EQ(pool.start(c.asked), c.started) << c.asked;
    EXPECT_EQ(pool.idleCount(), c.started) << c.asked;
    pool.stop(1s);
  }
}

TEST(CThreadPool, ResultsAndExceptionsReachTheirFutures) {
  CThreadPool pool;
  pool.start(2);
  auto sum = pool.commit([](int a, const std::string& b) { return a + static_cast<int>(b.size()); }, 40, "ab");
  auto failing = pool.commit([]() -> int { throw std::logic_error("job failed"); });
  auto after = pool.commit([] { return 7; });
  EXPECT_EQ(sum.get(), 42);
  EXPECT_THROW(failing.get(), std::logic_error);
  EXPECT_EQ(after.get(), 7);  // the worker went on after the exception
  pool.stop(1s);
}

TEST(CThreadPool, TenLongJobsRunAtOnceAndAnEleventhWaits) {
  CThreadPool pool;
  pool.start(10);
  Gate gate;
  std::atomic<int> running{0};
  std::vector<std::future<void>> jobs;
  for (int i = 0; i < 10; ++i) {
    jobs.push_back(pool.commit([&] {
      ++running;
      gate.Wait();
    }));
  }
  // No job can leave before the gate opens, so the count reaches 10 only when ten workers are busy
  // at once.
  ASSERT_TRUE(WaitUntil([&] { return running.load() == 10; }));
  EXPECT_EQ(pool.idleCount(), 0);
  std::atomic<bool> eleventhRan{false};
  auto eleventh = pool.commit([&] { eleventhRan = true; });
  // Gives an eleventh job that started too early the time to show itself.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(eleventhRan.load());
  gate.Open();
  eleventh.get();
  EXPECT_TRUE(eleventhRan.load());
  pool.stop(1s);
}

TEST(CThreadPool, StopReturnsAtOnceWhileAJobRunsAndTheJobFinishes) {
  // This flag and the gate live outside the block because the job uses them until the pool's
  // destructor has waited for it.
  std::atomic<bool> finished{false};
  Gate gate;
  std::future<void> job;
  {
    CThreadPool pool;
    pool.start(1);
    std::atomic<bool> started{false};
    job = pool.commit([&] {
      started = true;
      gate.Wait();
      finished = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
    EXPECT_FALSE(pool.stop());  // no wait asked: returns with the job still running
    EXPECT_TRUE(pool.stopped());
    EXPECT_FALSE(finished.load());
    gate.Open();
  }  // the pool's end waits for its worker, which finishes the job first
  EXPECT_TRUE(finished.load());
  job.get();
}

TEST(CThreadPool, JoinWaitsWithABoundAndThenJoins) {
  CThreadPool pool;
  pool.start(2);
  Gate gate;
  std::atomic<bool> started{false};
  auto blocked = pool.commit([&] {
    started = true;
    gate.Wait();
  });
  ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
  pool.stop();
  // A join that runs out of time can be repeated, as the next one shows.
  EXPECT_FALSE(pool.join(50ms));  // the job still runs
  gate.Open();
  EXPECT_TRUE(pool.join(30s));
  EXPECT_EQ(blocked.wait_for(0s), std::future_status::ready);
}

TEST(CThreadPool, StopWaitsWithABoundForARunningJob) {
  CThreadPool pool;
  pool.start(2);
  auto quick = pool.commit([] { std::this_thread::sleep_for(100ms); });
  // Gives a worker time to take the job before stop, which would leave a queued one unrun.
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(pool.stop(testsupport::kPatience));  // the job ends well within the bound
  EXPECT_EQ(quick.wait_for(0s), std::future_status::ready);

  CThreadPool stuck;
  stuck.start(1);
  Gate gate;
  std::atomic<bool> started{false};
  auto blocked = stuck.commit([&] {
    started = true;
    gate.Wait();
  });
  ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
  EXPECT_FALSE(stuck.stop(50ms));  // the bound runs out first
  gate.Open();
  // The job uses gate, which is destroyed before stuck, so it has to end first.
  blocked.get();
}

TEST(CThreadPool, CommitAfterStopFailsSoftlyWithItsText) {
  CThreadPool pool;
  pool.start(1);
  pool.stop(1s);
  std::atomic<bool> ran{false};
  auto refused = pool.commit([&] {
    ran = true;
    return 1;
  });
  // The refusal arrives through a valid future; commit itself does not throw.
  ASSERT_TRUE(refused.valid());
  try {
    refused.get();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "commit on CThreadPool is stopped.");
  }
  pool.commit([&] { ran = true; });  // dropped unseen: the process goes on
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(ran.load());
}

TEST(CThreadPool, QueuedJobsOfADestroyedPoolBreakTheirPromises) {
  Gate gate;
  std::future<int> queued;
  std::future<void> running;
  {
    CThreadPool pool;
    pool.start(1);
    std::atomic<bool> started{false};
    running = pool.commit([&] {
      started = true;
      gate.Wait();
    });
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
    queued = pool.commit([] { return 5; });
    // stop comes before Open; the other way round the worker could still take the queued job.
    pool.stop();
    gate.Open();  // the running job ends; the queued one is never taken
  }
  try {
    // The queued job goes unrun with its pool, which breaks its promise, so get throws instead of
    // blocking for good.
    queued.get();
    ADD_FAILURE() << "a queued job ran or its future still waits";
  } catch (const std::future_error& e) {
    EXPECT_EQ(e.code(), std::future_errc::broken_promise);
  }
  running.get();
}

}  // namespace
