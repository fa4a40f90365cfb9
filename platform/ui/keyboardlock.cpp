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

int GrabRetryDelayMs(int refusals) {
  constexpr int kFirstMs = 100;
  constexpr int kLongestMs = 2000;
  int delay = kFirstMs;
  for (int i = 1; i < refusals && delay < kLongestMs; ++i) delay *= 2;
  return delay < kLongestMs ? delay : kLongestMs;
}

}  // namespace ui
