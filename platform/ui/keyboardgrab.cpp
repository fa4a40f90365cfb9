#include "platform/ui/keyboardgrab.h"

#include <utility>

#include "platform/ui/keyboardlock.h"

namespace ui {

void KeyboardGrabKeeper::MoveTo(HWND holder) {
  if (holder == holder_) return;
  holder_ = holder;
  held_ = false;
  // The new window is tried at once, and retried from the start.
  refusals_ = 0;
  CancelRetry();
  if (holder_)
    Take();  // a new grab of this program replaces its old one
  else
    display_.ungrab();
}

void KeyboardGrabKeeper::Take() {
  if (!holder_ || held_) return;
  switch (display_.grab(holder_)) {
    case Attempt::kTaken:
      held_ = true;
      refusals_ = 0;
      break;
    case Attempt::kRefused:
      ScheduleRetry();
      break;
    case Attempt::kNoWindow:
      break;
  }
}

void KeyboardGrabKeeper::Dropped() {
  held_ = false;
  Take();
}

void KeyboardGrabKeeper::Release() {
  CancelRetry();
  const bool held = std::exchange(held_, false);
  holder_ = 0;
  refusals_ = 0;
  if (held) display_.ungrab();
}

void KeyboardGrabKeeper::ScheduleRetry() {
  if (retry_) return;
  retry_ = display_.later(GrabRetryDelayMs(++refusals_), [this] {
    retry_ = 0;
    Take();
  });
}

void KeyboardGrabKeeper::CancelRetry() {
  if (retry_) display_.cancel(std::exchange(retry_, 0u));
}

}  // namespace ui
