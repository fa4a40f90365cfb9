// Answer packages that a student sent and the console could not store (its
// disk full, the transfer broken off): the student still holds each of them
// and sends it again. Until every one has arrived the student's answers are
// not all on the console, so he does not count as handed in normally.
//
// Kept per session (exam number), safe from any thread: the file channel's
// transfer threads write it, the exam room reads it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "base/threadsafety.h"

namespace classroom {

class MissingAnswers {
 public:
  // The package name of uid could not be stored.
  void Refused(const std::string& examNo, int32_t uid, const std::string& name);
  // The package is stored; true when it was missing until now.
  bool Arrived(const std::string& examNo, int32_t uid, const std::string& name);
  // How many of uid's packages are still missing in the session.
  int32_t Count(const std::string& examNo, int32_t uid) const;
  // No package of any student is missing.
  bool None() const;
  void Clear();

 private:
  mutable Mutex lock_;
  std::map<std::pair<std::string, int32_t>, std::set<std::string>> missing_ GUARDED_BY(lock_);
};

MissingAnswers& TheMissingAnswers();

}  // namespace classroom

// The student has packages of the current session that the console could
// not store and that have not arrived since.
bool HasMissingAnswers(int32_t uid);
