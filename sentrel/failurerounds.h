// The log lines of the guard loop's rounds. While nobody is signed in, every
// round fails the same way every 2 s; such a repeat is counted instead of
// written, so the log does not grow without bound. The count is written once
// something else happens.
#pragma once

#include <string>
#include <vector>

#include "sentrel/servicelog.h"

namespace sentrel {

class FailureRounds {
 public:
  explicit FailureRounds(ServiceLog& log) : log_(log) {}

  // A round that started the agent: its lines are written.
  void Started(const std::vector<std::string>& lines);
  // A round that started nothing: its lines are written unless they are the
  // lines of the failed round before it.
  void Failed(const std::vector<std::string>& lines);
  // Writes the count of unwritten repeats, if any (at the loop's end).
  void Finish();

 private:
  ServiceLog& log_;
  std::vector<std::string> lastFailure_;
  long long repeats_ = 0;
};

}  // namespace sentrel
