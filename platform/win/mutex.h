// Named mutexes between processes of one user: a lock file per name in the
// runtime folder (paths.h RuntimeDir()), held with an open-file-description
// lock for as long as the NamedMutex object lives. The lock goes with the
// process: a crashed holder frees it.
#pragma once

#include <string>
#include <string_view>

class NamedMutex {
 public:
  // Tries to take the mutex of that name without waiting.
  static NamedMutex Create(std::string_view name);

  NamedMutex() = default;
  NamedMutex(NamedMutex&& other) noexcept;
  NamedMutex& operator=(NamedMutex&& other) noexcept;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;
  ~NamedMutex();

  // This object holds the mutex.
  bool held() const { return fd_ >= 0; }
  // Another holder has it ("already exists"); false when we hold it or when the
  // lock file could not be made at all (see failed()).
  bool already_exists() const { return exists_; }
  bool failed() const { return fd_ < 0 && !exists_; }
  void Release();

 private:
  int fd_ = -1;
  bool exists_ = false;
};

// Whether some process (this one included) holds the mutex, without taking it.
bool NamedMutexExists(std::string_view name);
