// A lock object with explicit steps, for the audio manager, the upload queue
// and the volume control.
#pragma once

#include <mutex>

class LogLock {
 public:
  void Init() {}
  void Enter() { m_mutex.lock(); }
  void Leave() { m_mutex.unlock(); }
  void Delete() {}

 private:
  std::recursive_mutex m_mutex;
};
