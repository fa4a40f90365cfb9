// The check that the computer's sound is not off. Each of the main window's
// two sound timers (playback, recording) keeps one: while the level stays 0
// the student is warned once, again a minute later, and then no more until
// the sound has come back.
#pragma once

#include <string>

inline constexpr char kSoundOffWarning[] = "系统检测到没有声音，请咨询监考老师，检查电脑是否被设置了静音";

class SoundCheck {
 public:
  enum class Step {
    Nothing,  // keep the timer as it runs
    Reset,    // the sound is back after a warning: tick every second again
    Warn,     // stop the timer and show the warning now, then AfterWarning
  };
  static constexpr int kTickMs = 1000;
  static constexpr int kRepeatMs = 60000;

  // One tick with the level read now.
  Step OnTick(int level);
  // The warning has been closed; the next interval of the timer in ms.
  int AfterWarning();
  // A page change lets the next silent tick warn again even while a warning
  // is still up.
  void ClearReentry() { reentry_ = false; }
  int warnings() const { return count_; }

 private:
  int count_ = 0;
  bool reentry_ = false;
};
