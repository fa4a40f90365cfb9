// The lock-down's keyboard grab as a back end keeps it on the window in
// front: taken at once, and while the display refuses it (a window not yet
// viewable, a grab another program holds) taken again after a pause that
// grows with each refusal in a row (GrabRetryDelayMs). Held, or handed to
// another window, it counts its refusals from the start again. The back end
// gives it the display's operations; only the UI thread uses it.
#pragma once

#include <functional>

#include "platform/ui/uidefs.h"

namespace ui {

class KeyboardGrabKeeper {
 public:
  enum class Attempt { kTaken, kRefused, kNoWindow };
  struct Display {
    // Tries the grab on that window; kNoWindow when it has none to grab
    // yet (its mapping will ask again).
    std::function<Attempt(HWND)> grab;
    // Lets go of the grab this program holds.
    std::function<void()> ungrab;
    // Calls back once after that many milliseconds: a handle (not 0).
    std::function<unsigned(int ms, std::function<void()>)> later;
    // Drops a call back not made yet.
    std::function<void(unsigned)> cancel;
  };

  explicit KeyboardGrabKeeper(Display display) : display_(std::move(display)) {}

  // The grab goes to that window (0: to none, and is let go).
  void MoveTo(HWND holder);
  // Takes the grab on the holder unless held or a retry is set.
  void Take();
  // The display dropped the grab: taken again.
  void Dropped();
  // Lets go of the grab and forgets the holder.
  void Release();

  HWND holder() const { return holder_; }
  bool held() const { return held_; }

 private:
  void ScheduleRetry();
  void CancelRetry();

  Display display_;
  HWND holder_ = 0;  // the window holding the grab, or trying to
  bool held_ = false;
  unsigned retry_ = 0;  // the next attempt's call back, 0 when none
  int refusals_ = 0;    // refused attempts in a row for this holder
};

}  // namespace ui
