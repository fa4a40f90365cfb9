// A fixed set of worker threads running committed callables; each commit
// hands back a future for the result.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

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
  // detached either way.
  bool stop(std::chrono::milliseconds wait = std::chrono::milliseconds(0));

  // Workers not running a job.
  int idleCount() const;
  bool stopped() const;

 private:
  // Shared with the detached workers, so that a worker outliving the pool
  // never touches freed memory.
  struct State {
    std::mutex lock;
    std::condition_variable wake;
    std::queue<std::function<void()>> tasks;
    std::atomic<bool> stopped{false};
    std::atomic<int32_t> idle{0};
    std::condition_variable ended;
    int live = 0;  // workers not yet ended, under lock
  };

  static void workerLoop(std::shared_ptr<State> state);
  static void logRefused();
  void push(std::function<void()> task);

  std::shared_ptr<State> state_;
  std::vector<std::thread> workers_;
};

// The console's pool for object-storage uploads, started with 10 threads at
// start-up and stopped at shutdown.
extern CThreadPool g_threadPool;

template <class F, class... Args>
auto CThreadPool::commit(F&& f, Args&&... args)
    -> std::future<std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>> {
  using R = std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>;
  if (state_->stopped.load()) {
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
