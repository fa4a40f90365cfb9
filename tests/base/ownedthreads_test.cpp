// Threads with an owner: a stop reaches a thread in its pause at once, the
// owner waits for every thread, a plain join asks none to stop, and finished
// threads do not pile up.
#include "base/ownedthreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "tests/support/wait.h"

namespace {

using std::chrono::milliseconds;

TEST(OwnedThreads, StopReachesAPausedThreadAndTheOwnerWaitsForIt) {
  std::atomic<int> stopped{0};
  std::atomic<bool> finishedBeforeReturn{false};
  {
    OwnedThreads threads;
    for (int i = 0; i < 3; ++i) {
      threads.Start([&](std::stop_token stop) {
        // An hour: only the stop ends this pause within the test.
        if (!PauseUnlessStopped(stop, std::chrono::hours(1))) ++stopped;
      });
    }
    threads.StopAndJoin();
    finishedBeforeReturn = stopped == 3;
    EXPECT_EQ(threads.Count(), 0u);
  }
  EXPECT_TRUE(finishedBeforeReturn);
}

TEST(OwnedThreads, TheOwnerGoingStopsItsThreads) {
  std::atomic<bool> ended{false};
  {
    OwnedThreads threads;
    threads.Start([&](std::stop_token stop) {
      while (PauseUnlessStopped(stop, milliseconds(20))) {
      }
      ended = true;
    });
  }
  EXPECT_TRUE(ended);
}

TEST(OwnedThreads, JoinAllWaitsForEveryBodyWithoutAskingItToStop) {
  std::atomic<int> paused{0};
  std::atomic<int> plain{0};
  OwnedThreads threads;
  for (int i = 0; i < 3; ++i) {
    threads.Start([&](std::stop_token stop) {
      // A stop request would cut this pause short and leave it uncounted.
      if (PauseUnlessStopped(stop, milliseconds(200))) ++paused;
    });
    threads.Start([&] { ++plain; });
  }
  threads.JoinAll();
  EXPECT_EQ(paused, 3);
  EXPECT_EQ(plain, 3);
  EXPECT_EQ(threads.Count(), 0u);
}

TEST(OwnedThreads, FinishedThreadsAreJoinedWhenTheNextStarts) {
  OwnedThreads threads;
  std::atomic<int> runs{0};
  for (int i = 0; i < 5; ++i) threads.Start([&](std::stop_token) { ++runs; });
  // Kept, each would stay on the list: the count could only grow.
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] {
        threads.Start([&](std::stop_token) { ++runs; });
        return threads.Count() <= 2;
      },
      testsupport::kPatience, milliseconds(10)));
  threads.StopAndJoin();
}

}  // namespace
