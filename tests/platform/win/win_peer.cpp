// Helper process of the cross-process window tests. Started with
// "hWnd:<decimal handle>", it posts WM_USER+1 (wParam 1, lParam its own
// handle) to that window, sends it a 340-byte WM_COPYDATA (dwData 1) and
// waits for WM_USER+2 from the test. While its send waits, it answers
// WM_USER+4 with 5. Exit code 0: the send answered 340 and
// the test's message arrived; 2: bad arguments; 3: post or send failed;
// 4: nothing arrived within 10 s.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win/window.h"

int main(int argc, char** argv) {
  if (argc < 2 || std::strncmp(argv[1], "hWnd:", 5) != 0) return 2;
  HWND target = std::strtoull(argv[1] + 5, nullptr, 10);
  bool got_reply = false;
  HWND self = CreateMessageWindow([&](HWND, UINT msg, WPARAM wParam, LPARAM) -> LRESULT {
    if (msg == WM_USER + 2 && wParam == 77) {
      got_reply = true;
      PostQuitMessage(0);
    }
    // Sent back to us while we are still waiting in our own send.
    if (msg == WM_USER + 4) return 5;
    return 0;
  });
  if (!PostMessage(target, WM_USER + 1, 1, static_cast<LPARAM>(self))) { fprintf(stderr, "post failed\n"); return 3; }
  unsigned char record[340];
  for (int i = 0; i < 340; ++i) record[i] = static_cast<unsigned char>(i * 7);
  COPYDATASTRUCT cds;
  cds.dwData = 1;
  cds.cbData = sizeof record;
  cds.lpData = record;
  if (SendMessage(target, WM_COPYDATA, static_cast<WPARAM>(self), reinterpret_cast<LPARAM>(&cds)) != 340) { fprintf(stderr, "send failed\n"); return 3; }
  SetTimer(self, 1, 10000, [](HWND, UINT, UINT_PTR, DWORD) { std::exit(4); });
  MSG msg;
  while (GetMessage(&msg, 0, 0, 0)) DispatchMessage(&msg);
  return got_reply ? 0 : 4;
}
