#include "Student/ownedthreads.h"

#include <condition_variable>

void OwnedThreads::Run(std::function<void(std::stop_token)> work) {
  JoinFinished();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard<std::mutex> g(lock_);
  workers_.push_back({std::jthread([work = std::move(work), done](std::stop_token stop) {
                        work(stop);
                        *done = true;
                      }),
                      done});
}

void OwnedThreads::JoinFinished() {
  std::list<Worker> finished;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      auto next = std::next(it);
      if (*it->done) finished.splice(finished.end(), workers_, it);
      it = next;
    }
  }
  // Joined here, outside the lock, as the list goes.
}

void OwnedThreads::StopAndJoin() {
  std::list<Worker> all;
  {
    std::lock_guard<std::mutex> g(lock_);
    all.swap(workers_);
  }
  for (Worker& w : all) w.thread.request_stop();
  for (Worker& w : all) {
    if (w.thread.joinable()) w.thread.join();
  }
}

size_t OwnedThreads::Count() {
  std::lock_guard<std::mutex> g(lock_);
  return workers_.size();
}

bool PauseUnlessStopped(std::stop_token stop, std::chrono::milliseconds time) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lk(m);
  cv.wait_for(lk, stop, time, [] { return false; });
  return !stop.stop_requested();
}
