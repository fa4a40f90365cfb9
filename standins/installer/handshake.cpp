#include "standins/installer/handshake.h"

#include <cstdio>

namespace standin {

namespace {

constexpr UINT_PTR kWaitTimer = 1;

}  // namespace

HandshakeResult RunHandshake(HWND console, int wait_ms) {
  HandshakeResult result;
  bool timedOut = false;
  result.own = CreateMessageWindow([&](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (msg == kInstallerMessage) {
      // Only the console names itself in its answer; anything else is noise.
      if (wParam == 0 && static_cast<HWND>(lParam) == console) {
        result.answered = true;
      } else {
        ++result.ignored;
        fprintf(stderr, "DavuveRo: ignored 1025 (wParam %lu, lParam %ld)\n", static_cast<unsigned long>(wParam),
                static_cast<long>(lParam));
      }
    } else if (msg == WM_TIMER && wParam == kWaitTimer) {
      timedOut = true;
    }
    return 0;
  });
  if (result.own == 0) return result;
  result.announced = PostMessage(console, kInstallerMessage, 0, static_cast<LPARAM>(result.own)) != FALSE;
  if (result.announced) {
    SetTimer(result.own, kWaitTimer, static_cast<UINT>(wait_ms > 0 ? wait_ms : 1));
    MSG msg;
    while (!result.answered && !timedOut && GetMessage(&msg, 0, 0, 0)) DispatchMessage(&msg);
    KillTimer(result.own, kWaitTimer);
  }
  DestroyWindow(result.own);
  return result;
}

}  // namespace standin
