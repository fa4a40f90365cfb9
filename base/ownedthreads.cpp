/*
 * Pairs every thread with a flag set once its body has returned, and keeps both in a locked list.
 * Joins work on workers already moved out of that list, with the lock free, so a running body can
 * itself call Start or Count.
 */
#include "base/ownedthreads.h"

#include <condition_variable>
#include <mutex>

void OwnedThreads::Start(std::function<void(std::stop_token)> body) {
  std::list<Worker> finished;
  {
    MutexLock guard(lock_);
    finished = TakeFinished();
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::jthread([body = std::move(body), done](std::stop_token stop) {
                          body(stop);
                          done->store(true);
                        }),
                        done});
  }
  // The finished threads are joined here, outside the lock, as the list goes.
}

void OwnedThreads::Start(std::function<void()> body) {
  Start([body = std::move(body)](std::stop_token) { body(); });
}

std::list<OwnedThreads::Worker> OwnedThreads::TakeFinished() {
  std::list<Worker> finished;
  for (auto it = workers_.begin(); it != workers_.end();) {
    auto next = std::next(it);
    // splice moves the node into the other list, which is why the next position was taken first.
    if (it->done->load()) finished.splice(finished.end(), workers_, it);
    it = next;
  }
  return finished;
}

std::list<OwnedThreads::Worker> OwnedThreads::TakeAll() {
  std::list<Worker> all;
  MutexLock guard(lock_);
  all.swap(workers_);
  return all;
}

void OwnedThreads::JoinAll() {
  // A thread started meanwhile goes into the emptied list and is not waited for.
  for (Worker& w : TakeAll()) w.thread.join();
}

void OwnedThreads::StopAndJoin() {
  std::list<Worker> all = TakeAll();
  // All are asked before the first join, so their times to stop overlap.
  for (Worker& w : all) w.thread.request_stop();
  for (Worker& w : all) w.thread.join();
}

size_t OwnedThreads::Count() {
  MutexLock guard(lock_);
  return workers_.size();
}

bool PauseUnlessStopped(std::stop_token stop, std::chrono::milliseconds time) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lk(m);
  // The predicate stays false, so a spurious wakeup goes back to waiting.
  cv.wait_for(lk, stop, time, [] { return false; });
  return !stop.stop_requested();
}
