#include "teacher/network/trainrounds.h"

namespace classroom {

bool TrainRounds::Begin(int32_t uid) {
  MutexLock guard(lock_);
  return quiet_.insert(uid).second;
}

void TrainRounds::Heard(int32_t uid) {
  MutexLock guard(lock_);
  quiet_.erase(uid);
}

void TrainRounds::Clear() {
  MutexLock guard(lock_);
  quiet_.clear();
}

TrainRounds& TheTrainRounds() {
  static TrainRounds rounds;
  return rounds;
}

}  // namespace classroom
