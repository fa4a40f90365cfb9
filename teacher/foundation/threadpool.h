// A fixed set of worker threads running committed callables; each commit
// hands back a future for the result.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <queue>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/threadsafety.h"

class CThreadPool {
 public:
  static constexpr const char* kStoppedText = "commit on CThreadPool is stopped.";

  CThreadPool();
  ~CThreadPool();
  CThreadPool(const CThreadPool&) = delete;
  CThreadPool& operator=(const CThreadPool&) = delete;

  // Starts the workers: the count is taken as an unsigned 16-bit number and
  // 0 counts as 1. Returns the number of workers. Call once, before commit.
  int start(uint32_t count);

  // Queues a call of f with copies of args. After stop nothing is queued:
  // the returned future holds a std::runtime_error with kStoppedText, which
  // the caller sees only if it asks the future; the process goes on.
  template <class F, class... Args>
  auto commit(F&& f, Args&&... args) -> std::future<std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>>;

  // Marks the pool stopped and wakes every worker. Running jobs finish on
  // their own threads, queued jobs are not run. With a non-zero wait, waits
  // at most that long for the workers to end; returns true when they all
  // did (always false with no wait while a job runs). The workers are
  // joined when the pool is destroyed, so a job still running then is waited
  // for.
  bool stop(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  // After stop: waits at most that long for the workers to end and joins
  // them; false when one still runs a job (the destructor then waits for
  // it).
  bool join(std::chrono::milliseconds wait);

  // Workers not running a job.
  int idleCount() const;
  bool stopped() const;

 private:
  void workerLoop();
  // Waits at most that long for every worker to end; true when they did.
  bool WaitForWorkers(std::chrono::milliseconds wait) EXCLUDES(lock_);
  static void logRefused();
  void push(std::function<void()> task);

  Mutex lock_;
  CondVar wake_;
  CondVar ended_;
  std::queue<std::function<void()>> tasks_ GUARDED_BY(lock_);
  int live_ GUARDED_BY(lock_) = 0;  // workers not yet ended
  std::atomic<bool> stopped_{false};
  std::atomic<int32_t> idle_{0};
  // Started by start() before any commit, joined by the destructor.
  std::vector<std::thread> workers_;
};

// The console's pool for object-storage uploads, started with 10 threads at
// start-up and stopped at shutdown.
extern CThreadPool g_threadPool;

template <class F, class... Args>
auto CThreadPool::commit(F&& f, Args&&... args)
    -> std::future<std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>> {
  using R = std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>;
  if (stopped_.load()) {
    logRefused();
    std::promise<R> refused;
    refused.set_exception(std::make_exception_ptr(std::runtime_error(kStoppedText)));
    return refused.get_future();
  }
  auto task = std::make_shared<std::packaged_task<R()>>(
      [fn = std::forward<F>(f), tuple = std::make_tuple(std::forward<Args>(args)...)]() mutable -> R {
        return std::apply(fn, std::move(tuple));
      });
  std::future<R> result = task->get_future();
  push([task]() { (*task)(); });
  return result;
}
