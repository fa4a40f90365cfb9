// The threads of the scoring process that are not pool workers: the link's
// receive and heartbeat loops and one thread per waiting task (loading a
// package, waiting for a student's last results). They all belong to the
// scoring process's manager, which ends them with Stop() before it tears
// down what they use: Stop() wakes every wait here and joins every thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <thread>

#include "base/threadsafety.h"

class TaskThreads {
 public:
  TaskThreads() = default;
  TaskThreads(const TaskThreads&) = delete;
  TaskThreads& operator=(const TaskThreads&) = delete;
  ~TaskThreads();  // stops and joins

  // Runs task on a thread of its own; threads that have finished are joined
  // here. After Stop() nothing runs and false comes back.
  bool Start(std::function<void()> task) EXCLUDES(lock_);
  // Sleeps up to the given time or until Stop(); true when stopping.
  bool WaitFor(std::chrono::milliseconds time) EXCLUDES(lock_);
  bool Stopping() const { return stopping_.load(); }
  // Wakes every WaitFor and joins every thread started here. Must not be
  // called from one of them.
  void Stop() EXCLUDES(lock_);
  // Threads started and not yet joined (for tests).
  size_t Count() EXCLUDES(lock_);

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void JoinFinished() REQUIRES(lock_);

  Mutex lock_;
  CondVar wake_;
  std::atomic<bool> stopping_{false};
  std::list<Task> tasks_ GUARDED_BY(lock_);
};
