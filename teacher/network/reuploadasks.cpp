/*
 * Keeps a mutex-guarded set of student ids, filled by Owe and emptied one by one through Take.
 */
#include "teacher/network/reuploadasks.h"

namespace classroom {

void ReuploadAsks::Owe(const std::vector<int32_t>& uids) {
  MutexLock guard(lock_);
  for (int32_t uid : uids)
    if (uid > 0) owed_.insert(uid);
}

bool ReuploadAsks::Take(int32_t uid) {
  MutexLock guard(lock_);
  // Erase tests and removes in one step, so two threads cannot both get true.
  return uid > 0 && owed_.erase(uid) != 0;
}

bool ReuploadAsks::Owes(int32_t uid) const {
  MutexLock guard(lock_);
  return owed_.count(uid) != 0;
}

void ReuploadAsks::Clear() {
  MutexLock guard(lock_);
  owed_.clear();
}

ReuploadAsks& TheReuploadAsks() {
  static ReuploadAsks asks;
  return asks;
}

}  // namespace classroom
