// Threads that belong to one owner. Each runs one body to its end; a body
// that takes a stop token can be asked to stop. A finished thread is joined
// when the next one starts, so a long run keeps no dead threads, and the
// owner joins the rest when it goes (asking them to stop first).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <stop_token>
#include <thread>

#include "base/threadsafety.h"

class OwnedThreads {
 public:
  OwnedThreads() = default;
  OwnedThreads(const OwnedThreads&) = delete;
  OwnedThreads& operator=(const OwnedThreads&) = delete;
  ~OwnedThreads() { StopAndJoin(); }

  void Start(std::function<void(std::stop_token)> body) EXCLUDES(lock_);
  void Start(std::function<void()> body) EXCLUDES(lock_);
  // Waits for every thread started so far, without asking them to stop.
  void JoinAll() EXCLUDES(lock_);
  // Asks every thread to stop, then waits for all of them.
  void StopAndJoin() EXCLUDES(lock_);
  // Threads started and not yet joined.
  size_t Count() EXCLUDES(lock_);

 private:
  struct Worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Worker> TakeFinished() REQUIRES(lock_);
  std::list<Worker> TakeAll() EXCLUDES(lock_);

  Mutex lock_;
  std::list<Worker> workers_ GUARDED_BY(lock_);
};

// Waits the time or until a stop is requested; false when asked to stop.
bool PauseUnlessStopped(std::stop_token stop, std::chrono::milliseconds time);
