#include "teacher/network/progressfloor.h"

#include <algorithm>

namespace classroom {

bool ProgressWatch::Moved(int64_t n, Clock::time_point now) {
  left_ -= n;
  if (now - windowStart_ < window_) return true;
  const bool enough = leftAtWindow_ - left_ >= std::min(kFloorBytes, leftAtWindow_);
  windowStart_ = now;
  leftAtWindow_ = left_;
  return enough;
}

}  // namespace classroom
