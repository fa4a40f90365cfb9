#include "Davizevo/taskthreads.h"

#include <vector>

TaskThreads::~TaskThreads() { Stop(); }

bool TaskThreads::Start(std::function<void()> task) {
  std::lock_guard<std::mutex> guard(lock_);
  if (stopping_) return false;
  JoinFinished();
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
  std::unique_lock<std::mutex> guard(lock_);
  return wake_.wait_for(guard, time, [this] { return stopping_.load(); });
}

void TaskThreads::Stop() {
  std::list<Task> running;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
    running.swap(tasks_);
  }
  wake_.notify_all();
  // joined without the lock: a task that ends by starting another or by
  // waiting must not wait for us
  for (Task& task : running) task.thread.join();
}

size_t TaskThreads::Count() {
  std::lock_guard<std::mutex> guard(lock_);
  return tasks_.size();
}
