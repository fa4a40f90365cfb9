/*
 * Runs each task on its own thread and joins them all at shutdown. Start adds a thread and joins
 * those already finished; Stop refuses new tasks, wakes the sleepers in WaitFor and joins the
 * rest.
 */
#include "Davizevo/taskthreads.h"

#include <vector>

TaskThreads::~TaskThreads() { Stop(); }

bool TaskThreads::Start(std::function<void()> task) {
  MutexLock guard(lock_);
  if (stopping_) return false;
  JoinFinished();
  // Shared by list entry and thread, and set as the thread's last step, so JoinFinished hardly
  // waits.
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back(Task{std::thread([task = std::move(task), done] {
                          task();
                          *done = true;
                        }),
                        done});
  return true;
}

void TaskThreads::JoinFinished() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (*it->done) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

bool TaskThreads::WaitFor(std::chrono::milliseconds time) {
  MutexLock guard(lock_);
  const auto deadline = std::chrono::steady_clock::now() + time;
  // An early wake-up just waits again; the loop ends at the deadline or on stopping.
  while (!stopping_ && wake_.WaitUntil(lock_, deadline)) {
  }
  return stopping_;
}

void TaskThreads::Stop() {
  std::list<Task> running;
  {
    MutexLock guard(lock_);
    stopping_ = true;
    running.swap(tasks_);
  }
  wake_.NotifyAll();
  // joined without the lock: a task that ends by starting another or by
  // waiting must not wait for us
  for (Task& task : running) task.thread.join();
}

size_t TaskThreads::Count() {
  MutexLock guard(lock_);
  return tasks_.size();
}
