/*
 * Limits silence warnings to two per silent spell; returning sound rearms them.
 */
#include "Student/soundcheck.h"

SoundCheck::Step SoundCheck::OnTick(int level) {
  if (level != 0 || reentry_ || count_ > 1) {
    if (level != 0 && count_ != 0) {
      count_ = 0;
      return Step::Reset;
    }
    return Step::Nothing;
  }
  reentry_ = true;
  ++count_;
  return Step::Warn;
}

int SoundCheck::AfterWarning() {
  reentry_ = false;
  // After the second, ticks only watch for sound.
  return count_ == 2 ? kTickMs : kRepeatMs;
}
