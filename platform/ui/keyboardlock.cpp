#include "platform/ui/keyboardlock.h"

#include "platform/ui/nativewindow.h"

namespace ui {

namespace {
HWND g_lockWindow = 0;
KeyFilter g_filter;
}  // namespace

void LockKeyboard(HWND hwnd, KeyFilter filter) {
  NativeWindow* w = FindNative(hwnd);
  if (!w) return;
  g_filter = std::move(filter);
  g_lockWindow = hwnd;
  GetBackend().GrabKeyboard(*w, true);
}

void UnlockKeyboard() {
  if (!g_lockWindow) return;
  if (BackendReady()) GetBackend().ReleaseKeyboard();
  g_lockWindow = 0;
  g_filter = nullptr;
}

HWND KeyboardLockWindow() { return g_lockWindow; }

bool KeyFilteredOut(UINT message, UINT vk, bool altDown) {
  return g_lockWindow && g_filter && g_filter(message, vk, altDown);
}

}  // namespace ui
