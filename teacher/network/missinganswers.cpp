#include "teacher/network/missinganswers.h"

#include "teacher/foundation/globalstate.h"

namespace classroom {

void MissingAnswers::Refused(const std::string& examNo, int32_t uid, const std::string& name) {
  MutexLock guard(lock_);
  missing_[{examNo, uid}].insert(name);
}

bool MissingAnswers::Arrived(const std::string& examNo, int32_t uid, const std::string& name) {
  MutexLock guard(lock_);
  auto it = missing_.find({examNo, uid});
  if (it == missing_.end() || it->second.erase(name) == 0) return false;
  if (it->second.empty()) missing_.erase(it);
  return true;
}

int32_t MissingAnswers::Count(const std::string& examNo, int32_t uid) const {
  MutexLock guard(lock_);
  auto it = missing_.find({examNo, uid});
  return it == missing_.end() ? 0 : static_cast<int32_t>(it->second.size());
}

bool MissingAnswers::None() const {
  MutexLock guard(lock_);
  return missing_.empty();
}

void MissingAnswers::Clear() {
  MutexLock guard(lock_);
  missing_.clear();
}

MissingAnswers& TheMissingAnswers() {
  static MissingAnswers* answers = new MissingAnswers;  // lives until the process ends
  return *answers;
}

}  // namespace classroom

bool HasMissingAnswers(int32_t uid) { return classroom::TheMissingAnswers().Count(g_examNoStr.Get(), uid) > 0; }
