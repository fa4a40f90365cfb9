// One value that one thread may replace while others copy it.
#pragma once

#include <string>
#include <utility>

#include "base/threadsafety.h"

// Keeps the value behind a mutex that every read and write, the implicit conversion and assignment
// included, holds for one copy or move, so a reader gets the old or the new value whole, though
// two reads in a row may differ.
template <class T>
class SharedValue {
 public:
  SharedValue() = default;
  explicit SharedValue(T value) : value_(std::move(value)) {}
  SharedValue(const SharedValue&) = delete;
  SharedValue& operator=(const SharedValue&) = delete;

  T Get() const EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return value_;
  }
  void Set(T value) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    value_ = std::move(value);
  }
  operator T() const { return Get(); }
  SharedValue& operator=(T value) {
    Set(std::move(value));
    return *this;
  }

 private:
  mutable Mutex mutex_;
  T value_ GUARDED_BY(mutex_){};
};

using SharedText = SharedValue<std::string>;
