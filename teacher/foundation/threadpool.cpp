#include "teacher/foundation/threadpool.h"

#include <glog/logging.h>

CThreadPool g_threadPool;

CThreadPool::CThreadPool() = default;

CThreadPool::~CThreadPool() {
  if (!stopped_.load()) {
    stop();
  }
  for (auto& worker : workers_) {
    if (worker.joinable()) {
      worker.join();
    }
  }
  // Queued jobs that will never run: dropping them breaks their promises,
  // so a waiting caller wakes with an error instead of waiting for ever.
  std::queue<std::function<void()>> dropped;
  {
    MutexLock guard(lock_);
    dropped.swap(tasks_);
  }
}

int CThreadPool::start(uint32_t count) {
  stopped_ = false;
  uint16_t n = static_cast<uint16_t>(count);
  if (n == 0) {
    n = 1;
  }
  idle_ = n;
  while (static_cast<int32_t>(workers_.size()) < idle_.load()) {
    {
      MutexLock guard(lock_);
      ++live_;
    }
    workers_.emplace_back(&CThreadPool::workerLoop, this);
  }
  return idle_.load();
}

void CThreadPool::push(std::function<void()> task) {
  {
    MutexLock guard(lock_);
    tasks_.push(std::move(task));
  }
  wake_.NotifyOne();
}

bool CThreadPool::stop(std::chrono::milliseconds wait) {
  {
    // Set under the lock, so that a worker between its check and its wait
    // cannot miss the wake-up.
    MutexLock guard(lock_);
    stopped_.store(true);
  }
  wake_.NotifyAll();
  const bool allEnded = WaitForWorkers(wait);
  if (!allEnded) {
    LOG(INFO) << "CThreadPool stop: a job is still running";
  }
  return allEnded;
}

bool CThreadPool::join(std::chrono::milliseconds wait) {
  if (!WaitForWorkers(wait)) {
    return false;
  }
  for (auto& worker : workers_) {
    if (worker.joinable()) {
      worker.join();
    }
  }
  return true;
}

bool CThreadPool::WaitForWorkers(std::chrono::milliseconds wait) {
  MutexLock guard(lock_);
  if (wait.count() > 0) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (live_ > 0 && ended_.WaitUntil(lock_, deadline)) {
    }
  }
  return live_ == 0;
}

void CThreadPool::logRefused() { LOG(ERROR) << kStoppedText; }

int CThreadPool::idleCount() const { return idle_.load(); }

bool CThreadPool::stopped() const { return stopped_.load(); }

void CThreadPool::workerLoop() {
  while (!stopped_.load()) {
    std::function<void()> task;
    {
      MutexLock guard(lock_);
      while (!stopped_.load() && tasks_.empty()) {
        wake_.Wait(lock_);
      }
      if (stopped_.load() && tasks_.empty()) {
        break;
      }
      task = std::move(tasks_.front());
      tasks_.pop();
    }
    --idle_;
    task();  // a packaged task keeps the job's result or exception in its future
    ++idle_;
  }
  MutexLock guard(lock_);
  --live_;
  ended_.NotifyAll();
}
