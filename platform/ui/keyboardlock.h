// The lock-down of the keyboard: while locked, this program holds the whole
// keyboard of the desktop (a keyboard grab on X11) and every key event passes
// a filter first; what the filter refuses reaches no window. The grab is held
// on the window in front; among the program's own windows the keys go to the
// one with the focus, so a pop-up over it gets its typing too. A window of
// the program that is iconified under the lock comes back at once, and a grab
// refused or dropped by the display is taken again. At most one lock exists;
// the UI thread sets, moves and clears it.
#pragma once

#include <functional>

#include "platform/ui/uidefs.h"

namespace ui {

// message: WM_KEYDOWN or WM_KEYUP; vk: the virtual-key code; altDown: Alt
// was held. True drops the event.
using KeyFilter = std::function<bool(UINT message, UINT vk, bool altDown)>;

// Locks, or moves the grab to another window in front.
void LockKeyboard(HWND hwnd, KeyFilter filter);
void UnlockKeyboard();
// The window holding the lock, 0 when none.
HWND KeyboardLockWindow();
// For back ends: whether a key event must be dropped under the lock.
bool KeyFilteredOut(UINT message, UINT vk, bool altDown);
// For back ends: how long to wait before taking a refused grab again, after
// that many refusals in a row (1 for the first). A window just being mapped
// is retried at once; a grab another program holds may be held for hours
// (a second client on the same display holds it for good), so the retries
// slow down to one every two seconds instead of waking the program for
// nothing.
int GrabRetryDelayMs(int refusals);

}  // namespace ui
