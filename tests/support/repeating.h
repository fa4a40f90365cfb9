// Runs a task again and again at a steady pace on a thread of its own until
// stopped; a stop wakes the pause at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace testsupport {

class Repeating {
 public:
  Repeating() = default;
  Repeating(const Repeating&) = delete;
  Repeating& operator=(const Repeating&) = delete;
  ~Repeating() { Stop(); }

  void Start(std::function<void()> task, std::chrono::milliseconds pause) {
    Stop();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      running_ = true;
    }
    thread_ = std::thread([this, task = std::move(task), pause] {
      std::unique_lock<std::mutex> lock(mutex_);
      while (running_) {
        lock.unlock();
        task();
        lock.lock();
        wake_.wait_for(lock, pause, [this] { return !running_; });
      }
    });
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      running_ = false;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool running_ = false;
  std::thread thread_;
};

}  // namespace testsupport
