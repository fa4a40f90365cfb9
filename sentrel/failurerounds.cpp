#include "sentrel/failurerounds.h"

namespace sentrel {

void FailureRounds::Started(const std::vector<std::string>& lines) {
  Finish();
  lastFailure_.clear();
  for (const std::string& line : lines) log_.Write(line);
}

void FailureRounds::Failed(const std::vector<std::string>& lines) {
  if (lines == lastFailure_) {
    ++repeats_;
    return;
  }
  Finish();
  for (const std::string& line : lines) log_.Write(line);
  lastFailure_ = lines;
}

void FailureRounds::Finish() {
  if (repeats_ > 0) log_.Write("以上失败又重复出现，次数为：", repeats_);
  repeats_ = 0;
}

}  // namespace sentrel
