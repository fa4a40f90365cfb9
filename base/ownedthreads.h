// Threads that belong to one owner. Each runs with a stop token; the owner
// asks them all to stop and joins them when it goes. Finished threads are
// joined when the next one starts, so a long run keeps no dead threads.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

class OwnedThreads {
 public:
  OwnedThreads() = default;
  OwnedThreads(const OwnedThreads&) = delete;
  OwnedThreads& operator=(const OwnedThreads&) = delete;
  ~OwnedThreads() { StopAndJoin(); }

  void Run(std::function<void(std::stop_token)> work);
  // Asks every thread to stop, then waits for all of them.
  void StopAndJoin();
  // Threads started and not yet joined (tests).
  size_t Count();

 private:
  struct Worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void JoinFinished();

  std::mutex lock_;
  std::list<Worker> workers_;
};

// Waits the time or until a stop is requested; false when asked to stop.
bool PauseUnlessStopped(std::stop_token stop, std::chrono::milliseconds time);
