#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/process.h"
#include "platform/win/remote.h"
#include "platform/win/window.h"
#include "tests/support/wait.h"

namespace {

struct Received {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  std::vector<unsigned char> data;
  ULONG_PTR dwData = 0;
  DWORD thread;
  DWORD sender = 0;
};

TEST(WinRemote, PeerPostsAndSendsCopyDataByHandleInOrderOnTheOwningThread) {
  std::vector<Received> got;
  HWND peer = 0;
  HWND h = CreateMessageWindow([&](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (msg == WM_USER + 1) {
      got.push_back({msg, wParam, lParam, {}, 0, GetCurrentThreadId(), GetMessageSenderProcessId()});
      peer = static_cast<HWND>(lParam);
      return 0;
    }
    if (msg == WM_COPYDATA) {
      auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      const auto* bytes = static_cast<const unsigned char*>(cds->lpData);
      got.push_back({msg, wParam, 0, std::vector<unsigned char>(bytes, bytes + cds->cbData), cds->dwData,
                     GetCurrentThreadId(), GetMessageSenderProcessId()});
      // The peer waits in its send to us, and still answers ours at once.
      EXPECT_EQ(SendMessage(peer, WM_USER + 4, 0, 0), 5);
      // So it does for a thread without windows (which waits for answers
      // differently); that thread also answers the peer, once both of the
      // peer's messages have arrived.
      std::thread([peer] {
        EXPECT_EQ(SendMessage(peer, WM_USER + 4, 0, 0), 5);
        EXPECT_TRUE(PostMessage(peer, WM_USER + 2, 77, 0));
      }).join();
      return static_cast<LRESULT>(cds->cbData);
    }
    return 0;
  });
  ASSERT_NE(h, 0u);
  struct stat st;
  ASSERT_EQ(stat(WindowSocketPath(GetCurrentProcessId()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ProcessId child = SpawnProcess(WIN_PEER_PATH, {"hWnd:" + std::to_string(h)});
  ASSERT_NE(child, 0u);
  auto deadline = std::chrono::steady_clock::now() + testsupport::kPatience;
  SetTimer(h, 1, 50);  // wakes the loop to look at the deadline
  MSG msg;
  while (got.size() < 2 && std::chrono::steady_clock::now() < deadline && GetMessage(&msg, 0, 0, 0))
    DispatchMessage(&msg);
  KillTimer(h, 1);
  int code = -1;
  ASSERT_TRUE(WaitProcess(child, testsupport::kPatienceMs, &code));
  EXPECT_EQ(code, 0);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, static_cast<UINT>(WM_USER + 1));
  EXPECT_EQ(got[0].wParam, 1u);
  EXPECT_EQ(HandleProcessId(peer), child);
  EXPECT_EQ(got[1].message, static_cast<UINT>(WM_COPYDATA));
  EXPECT_EQ(got[1].wParam, static_cast<WPARAM>(peer));
  EXPECT_EQ(got[1].dwData, 1u);
  ASSERT_EQ(got[1].data.size(), 340u);
  for (int i = 0; i < 340; ++i) ASSERT_EQ(got[1].data[i], static_cast<unsigned char>(i * 7)) << i;
  for (const Received& r : got) {
    EXPECT_EQ(r.thread, GetCurrentThreadId());
    // The window learns which process sent each message.
    EXPECT_EQ(r.sender, child);
  }
  // The peer is gone: its handle no longer answers.
  EXPECT_FALSE(IsWindow(peer));
  EXPECT_FALSE(PostMessage(peer, WM_USER, 0, 0));
  COPYDATASTRUCT cds{1, 0, nullptr};
  EXPECT_EQ(SendMessage(peer, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), 0);
  DestroyWindow(h);
}

TEST(WinRemote, MessagesOfThisProcessHaveNoSender) {
  DWORD seen = 12345;
  HWND h = CreateMessageWindow([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_USER) seen = GetMessageSenderProcessId();
    return 0;
  });
  ASSERT_TRUE(PostMessage(h, WM_USER, 0, 0));
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, h, 0, 0, PM_REMOVE));
  DispatchMessage(&msg);
  EXPECT_EQ(seen, 0u);
  seen = 12345;
  SendMessage(h, WM_USER, 0, 0);
  EXPECT_EQ(seen, 0u);
  DestroyWindow(h);
}

TEST(WinRemote, PostToAHandleOfAProcessWithoutWindowsFails) {
  // Our parent has no listener; its handles cannot be reached.
  HWND h = (static_cast<HWND>(getppid()) << 32) | 1;
  EXPECT_FALSE(PostMessage(h, WM_USER, 0, 0));
  EXPECT_FALSE(IsWindow(h));
}

}  // namespace
