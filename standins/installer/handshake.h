// The exchange of message 1025 with the console: the installer posts 1025
// with its own window handle in lParam to the console's window, then waits
// for the console's 1025 back (wParam 0, lParam the console's handle), which
// the console sends as it closes.
#pragma once

#include "platform/win/window.h"

namespace standin {

constexpr UINT kInstallerMessage = WM_USER + 1;  // 1025

struct HandshakeResult {
  HWND own = 0;            // the installer's window
  bool announced = false;  // the post to the console went through
  bool answered = false;   // the console's answer came within the wait
  int ignored = 0;         // 1025s that were not the console's answer
};

HandshakeResult RunHandshake(HWND console, int wait_ms);

}  // namespace standin
