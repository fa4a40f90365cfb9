// The scoring process's own threads: a stop wakes every wait and joins
// every thread, finished threads do not pile up, and nothing starts after
// the stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "Davizevo/taskthreads.h"
#include "tests/support/wait.h"

namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

TEST(TaskThreads, StopWakesTheWaitsAndJoinsEveryThread) {
  TaskThreads threads;
  std::atomic<int> woken{0};
  for (int i = 0; i < 3; ++i) {
    // without the stop these would wait for an hour
    ASSERT_TRUE(threads.Start([&] { woken += threads.WaitFor(hours(1)) ? 1 : 0; }));
  }
  threads.Stop();
  EXPECT_EQ(woken.load(), 3) << "Stop returned before every thread had ended";
  EXPECT_EQ(threads.Count(), 0u);
  EXPECT_TRUE(threads.WaitFor(hours(1)));

  bool ran = false;
  EXPECT_FALSE(threads.Start([&] { ran = true; }));
  threads.Stop();
  EXPECT_FALSE(ran);
}

TEST(TaskThreads, FinishedThreadsAreJoinedWhenTheNextStarts) {
  TaskThreads threads;
  std::atomic<int> done{0};
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(threads.Start([&] { ++done; }));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return done.load() == i + 1; }));
  }
  // each start joins the ones that have finished, so at most the last few
  // are left (a thread may still be on its way out after counting)
  EXPECT_LE(threads.Count(), 3u);
}

TEST(TaskThreads, ATaskMayStartAnotherWhileTheStopJoins) {
  TaskThreads threads;
  std::atomic<bool> second_started{true};
  ASSERT_TRUE(threads.Start([&] {
    threads.WaitFor(hours(1));
    second_started = threads.Start([] {});
  }));
  threads.Stop();
  EXPECT_FALSE(second_started.load());
}

}  // namespace
