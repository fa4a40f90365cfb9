// Locking the keyboard to one window: while locked, the window holds the
// whole keyboard (a keyboard grab on X11) and every key event passes a
// filter first; what the filter refuses reaches no window. At most one lock
// exists; the UI thread that owns the window sets and clears it.
#pragma once

#include <functional>

#include "platform/ui/uidefs.h"

namespace ui {

// message: WM_KEYDOWN or WM_KEYUP; vk: the virtual-key code; altDown: Alt
// was held. True drops the event.
using KeyFilter = std::function<bool(UINT message, UINT vk, bool altDown)>;

void LockKeyboard(HWND hwnd, KeyFilter filter);
void UnlockKeyboard();
// The window holding the lock, 0 when none.
HWND KeyboardLockWindow();
// For back ends: whether a key event must be dropped under the lock.
bool KeyFilteredOut(UINT message, UINT vk, bool altDown);

}  // namespace ui
