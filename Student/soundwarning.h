// Where the warning that the computer's sound is off shows: in the session
// window in front of the main window, each in its own way. UI thread.
#pragma once

#include <cstdint>

// Shows the warning (soundcheck.h) in the window in front on that page of
// the main window: the score review, the exam window on the exam page, the
// device test on its page. Returns when the student has closed it; false
// when none of them is open, and the main window is to show it itself.
bool WarnSoundOffInFront(int32_t curPage);
