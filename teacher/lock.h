// Lock wrapper with explicit Lock/Unlock calls. Entering is exclusive
// between threads and reentrant within one thread.
#pragma once

#include <mutex>

class CCriticalSectionLock {
 public:
  CCriticalSectionLock() = default;
  CCriticalSectionLock(const CCriticalSectionLock&) = delete;
  CCriticalSectionLock& operator=(const CCriticalSectionLock&) = delete;

  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};
