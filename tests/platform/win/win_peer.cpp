// Helper process of the cross-process window tests. The first argument picks
// what it does:
//   hWnd:<decimal handle>  posts WM_USER+1 (wParam 1, lParam its own handle)
//     to that window, sends it a 340-byte WM_COPYDATA (dwData 1) and waits
//     for WM_USER+2 from the test. While its send waits, it answers
//     WM_USER+4 with 5.
//   busy:<decimal handle>  posts WM_USER+1 with wParam 1, 2 and 3 (the
//     test's thread is busy with the first by the last), then sends
//     WM_USER+3 with a time-out of 300 ms, which must fail.
//   each:<handle>,<handle>,...  twice in turn to every window: posts
//     WM_USER+1 (wParam: round * 10 + the window's index), then sends
//     WM_USER+5, whose answer must be 100 + the window's index.
// Exit code 0: all went as described; 2: bad arguments; 3: a post or send
// did not; 4: nothing arrived within 10 s.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/window.h"

namespace {

int PostAndSendCopyData(HWND target) {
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
  if (!PostMessage(target, WM_USER + 1, 1, static_cast<LPARAM>(self))) {
    fprintf(stderr, "post failed\n");
    return 3;
  }
  unsigned char record[340];
  for (int i = 0; i < 340; ++i) record[i] = static_cast<unsigned char>(i * 7);
  COPYDATASTRUCT cds;
  cds.dwData = 1;
  cds.cbData = sizeof record;
  cds.lpData = record;
  if (SendMessage(target, WM_COPYDATA, static_cast<WPARAM>(self), reinterpret_cast<LPARAM>(&cds)) != 340) {
    fprintf(stderr, "send failed\n");
    return 3;
  }
  SetTimer(self, 1, 10000, [](HWND, UINT, UINT_PTR, DWORD) { std::exit(4); });
  MSG msg;
  while (GetMessage(&msg, 0, 0, 0)) DispatchMessage(&msg);
  return got_reply ? 0 : 4;
}

int PostToABusyWindow(HWND target) {
  for (WPARAM i = 1; i <= 3; ++i) {
    if (!PostMessage(target, WM_USER + 1, i, 0)) {
      fprintf(stderr, "post failed\n");
      return 3;
    }
  }
  DWORD_PTR result = 0;
  if (SendMessageTimeout(target, WM_USER + 3, 0, 0, SMTO_NORMAL, 300, &result)) {
    fprintf(stderr, "send to a busy window did not time out\n");
    return 3;
  }
  return 0;
}

int PostAndSendToEach(const std::vector<HWND>& targets) {
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < targets.size(); ++i) {
      if (!PostMessage(targets[i], WM_USER + 1, round * 10 + i, 0)) {
        fprintf(stderr, "post failed\n");
        return 3;
      }
      if (SendMessage(targets[i], WM_USER + 5, 0, 0) != static_cast<LRESULT>(100 + i)) {
        fprintf(stderr, "send failed\n");
        return 3;
      }
    }
  }
  return 0;
}

std::vector<HWND> Handles(const char* list) {
  std::vector<HWND> out;
  for (char* end = nullptr;; list = end + 1) {
    out.push_back(std::strtoull(list, &end, 10));
    if (*end != ',') break;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (std::strncmp(argv[1], "hWnd:", 5) == 0) return PostAndSendCopyData(std::strtoull(argv[1] + 5, nullptr, 10));
  if (std::strncmp(argv[1], "busy:", 5) == 0) return PostToABusyWindow(std::strtoull(argv[1] + 5, nullptr, 10));
  if (std::strncmp(argv[1], "each:", 5) == 0) return PostAndSendToEach(Handles(argv[1] + 5));
  return 2;
}
