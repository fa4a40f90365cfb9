#include "teacher/threadpool.h"

#include <glog/logging.h>

CThreadPool g_threadPool;

CThreadPool::CThreadPool() : state_(std::make_shared<State>()) {}

CThreadPool::~CThreadPool() {
  if (!state_->stopped.load()) {
    stop();
  }
  // Queued jobs that will never run: dropping them breaks their promises,
  // so a waiting caller wakes with an error instead of waiting for ever.
  std::queue<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    dropped.swap(state_->tasks);
  }
}

int CThreadPool::start(uint32_t count) {
  state_->stopped = false;
  uint16_t n = static_cast<uint16_t>(count);
  if (n == 0) {
    n = 1;
  }
  state_->idle = n;
  while (static_cast<int32_t>(workers_.size()) < state_->idle.load()) {
    {
      std::lock_guard<std::mutex> guard(state_->lock);
      ++state_->live;
    }
    workers_.emplace_back(&CThreadPool::workerLoop, state_);
  }
  return state_->idle.load();
}

void CThreadPool::push(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->tasks.push(std::move(task));
  }
  state_->wake.notify_one();
}

bool CThreadPool::stop(std::chrono::milliseconds wait) {
  state_->stopped.store(true);
  state_->wake.notify_all();
  bool allEnded = true;
  {
    std::unique_lock<std::mutex> guard(state_->lock);
    if (wait.count() > 0) {
      allEnded = state_->ended.wait_for(guard, wait, [this] { return state_->live == 0; });
    } else {
      allEnded = state_->live == 0;
    }
  }
  for (auto& worker : workers_) {
    if (worker.joinable()) {
      worker.detach();
    }
  }
  if (!allEnded) {
    LOG(INFO) << "CThreadPool stop: a job is still running";
  }
  return allEnded;
}

void CThreadPool::logRefused() { LOG(ERROR) << kStoppedText; }

int CThreadPool::idleCount() const { return state_->idle.load(); }

bool CThreadPool::stopped() const { return state_->stopped.load(); }

void CThreadPool::workerLoop(std::shared_ptr<State> state) {
  while (!state->stopped.load()) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> guard(state->lock);
      state->wake.wait(guard, [&] { return state->stopped.load() || !state->tasks.empty(); });
      if (state->stopped.load() && state->tasks.empty()) {
        break;
      }
      task = std::move(state->tasks.front());
      state->tasks.pop();
    }
    --state->idle;
    task();  // a packaged task keeps the job's result or exception in its future
    ++state->idle;
  }
  std::lock_guard<std::mutex> guard(state->lock);
  --state->live;
  state->ended.notify_all();
}
