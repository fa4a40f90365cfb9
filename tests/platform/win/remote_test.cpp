#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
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

// Pumps this thread's messages until done() holds (or the patience ends).
void PumpUntil(HWND h, const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + testsupport::kPatience;
  SetTimer(h, 99, 50);  // wakes the loop to look at the deadline
  MSG msg;
  while (!done() && std::chrono::steady_clock::now() < deadline && GetMessage(&msg, 0, 0, 0)) DispatchMessage(&msg);
  KillTimer(h, 99);
}

TEST(WinRemote, SendFromAnotherProcessIsAnsweredInsideAModalLoop) {
  int depth = 0;
  int depth_at_copydata = -1;
  bool modal_done = false;
  HWND peer = 0;
  HWND h = CreateMessageWindow([&](HWND, UINT msg, WPARAM, LPARAM lParam) -> LRESULT {
    if (msg == WM_USER + 1) {
      peer = static_cast<HWND>(lParam);
      // A modal loop on the window's thread, as a dialog runs one.
      ++depth;
      MSG m;
      while (depth_at_copydata < 0 && GetMessage(&m, 0, 0, 0)) DispatchMessage(&m);
      --depth;
      modal_done = true;
      EXPECT_TRUE(PostMessage(peer, WM_USER + 2, 77, 0));
    }
    if (msg == WM_COPYDATA) {
      depth_at_copydata = depth;
      return static_cast<LRESULT>(reinterpret_cast<const COPYDATASTRUCT*>(lParam)->cbData);
    }
    return 0;
  });
  ProcessId child = SpawnProcess(WIN_PEER_PATH, {"hWnd:" + std::to_string(h)});
  ASSERT_NE(child, 0u);
  PumpUntil(h, [&] { return modal_done; });
  int code = -1;
  ASSERT_TRUE(WaitProcess(child, testsupport::kPatienceMs, &code));
  EXPECT_EQ(code, 0);  // its send was answered 340
  EXPECT_EQ(depth_at_copydata, 1);
  DestroyWindow(h);
}

// A window's thread that is busy (here: waiting for the other process to
// end) does not hold up posts to it, which arrive in order once it is back;
// a send to it times out, and its handler never runs afterwards.
TEST(WinRemote, BusyWindowThreadStillTakesPostsAndLetsSendsTimeOut) {
  std::vector<std::pair<UINT, WPARAM>> seen;
  ProcessId child = 0;
  int code = -1;
  HWND h = CreateMessageWindow([&](HWND, UINT msg, WPARAM wParam, LPARAM) -> LRESULT {
    if (msg >= WM_USER) seen.emplace_back(msg, wParam);
    if (msg == WM_USER + 1 && wParam == 1) {
      EXPECT_TRUE(WaitProcess(child, testsupport::kPatienceMs, &code));
    }
    return 0;
  });
  child = SpawnProcess(WIN_PEER_PATH, {"busy:" + std::to_string(h)});
  ASSERT_NE(child, 0u);
  PumpUntil(h, [&] { return code != -1; });
  EXPECT_EQ(code, 0);
  PostMessage(h, WM_USER + 9, 0, 0);
  PumpUntil(h, [&] { return !seen.empty() && seen.back().first == WM_USER + 9; });
  const std::vector<std::pair<UINT, WPARAM>> expected = {
      {WM_USER + 1, 1}, {WM_USER + 1, 2}, {WM_USER + 1, 3}, {WM_USER + 9, 0}};
  EXPECT_EQ(seen, expected);
  DestroyWindow(h);
}

// One connection from the other process carries messages for windows of
// several threads: each runs on its own window's thread.
TEST(WinRemote, MessagesForWindowsOfSeveralThreadsRunOnEach) {
  constexpr int kThreads = 3;
  struct Ui {
    std::thread thread;
    std::atomic<HWND> hwnd{0};
    DWORD tid = 0;
    std::vector<WPARAM> posts;
    std::vector<DWORD> threads_seen;
  };
  std::vector<Ui> uis(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    Ui& ui = uis[i];
    ui.thread = std::thread([&ui, i] {
      ui.tid = GetCurrentThreadId();
      HWND h = CreateMessageWindow([&ui, i](HWND, UINT msg, WPARAM wParam, LPARAM) -> LRESULT {
        if (msg == WM_USER + 1) ui.posts.push_back(wParam);
        if (msg == WM_USER + 1 || msg == WM_USER + 5) ui.threads_seen.push_back(GetCurrentThreadId());
        if (msg == WM_USER + 5) return 100 + i;
        if (msg == WM_USER + 6) PostQuitMessage(0);
        return 0;
      });
      ui.hwnd = h;
      MSG msg;
      while (GetMessage(&msg, 0, 0, 0)) DispatchMessage(&msg);
      DestroyWindow(h);
    });
  }
  std::string list;
  for (Ui& ui : uis) {
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ui.hwnd != 0; }));
    list += (list.empty() ? "" : ",") + std::to_string(ui.hwnd);
  }
  ProcessId child = SpawnProcess(WIN_PEER_PATH, {"each:" + list});
  ASSERT_NE(child, 0u);
  int code = -1;
  EXPECT_TRUE(WaitProcess(child, testsupport::kPatienceMs, &code));
  EXPECT_EQ(code, 0);
  for (int i = 0; i < kThreads; ++i) {
    Ui& ui = uis[i];
    PostMessage(ui.hwnd, WM_USER + 6, 0, 0);
    ui.thread.join();
    EXPECT_EQ(ui.posts, (std::vector<WPARAM>{static_cast<WPARAM>(i), static_cast<WPARAM>(10 + i)}));
    EXPECT_EQ(ui.threads_seen, std::vector<DWORD>(4, ui.tid));
  }
}

// read() calls of the calling thread so far (sockets are read with recv and
// are not counted); -1 when the system does not keep the count.
long ReadCallsOfThisThread() {
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  long value = 0;
  while (io >> key >> value)
    if (key == "syscr:") return value;
  return -1;
}

// A request on the connection the window's thread serves wakes that thread
// through the connection alone: its wake-up descriptor, which only posts of
// this process fill, is not read for it.
TEST(WinRemote, RequestsOnTheWindowThreadsOwnConnectionCostNoReadOfItsWakeUp) {
  if (ReadCallsOfThisThread() < 0) GTEST_SKIP() << "no per-thread I/O counts here";
  std::atomic<HWND> hwnd{0};
  std::atomic<long> reads{-1};
  int requests = 0;
  std::thread ui([&] {
    long start = 0;
    HWND h = CreateMessageWindow([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
      if (msg == WM_USER + 1 || msg == WM_USER + 5) ++requests;
      if (msg == WM_USER + 6) {
        reads = ReadCallsOfThisThread() - start;
        PostQuitMessage(0);
      }
      return msg == WM_USER + 5 ? 100 : 0;
    });
    start = ReadCallsOfThisThread();
    hwnd = h;
    MSG msg;
    while (GetMessage(&msg, 0, 0, 0)) DispatchMessage(&msg);
    DestroyWindow(h);
  });
  ASSERT_TRUE(testsupport::WaitUntil([&] { return hwnd != 0; }));
  ProcessId child = SpawnProcess(WIN_PEER_PATH, {"each:" + std::to_string(hwnd)});
  ASSERT_NE(child, 0u);
  int code = -1;
  EXPECT_TRUE(WaitProcess(child, testsupport::kPatienceMs, &code));
  EXPECT_EQ(code, 0);
  PostMessage(hwnd, WM_USER + 6, 0, 0);
  ui.join();
  EXPECT_EQ(requests, 4);
  // What the socket's thread queued before the connection moved to the
  // window's thread (the first post, and the send when it came with it) and
  // our own last post fill the descriptor; the rest come on the connection.
  EXPECT_LE(reads.load(), 3);
}

// ---- Requests written by hand ------------------------------------------------
//
// The window socket's request: u32 magic "KWIN" (0x4E49574B), u32 op (1 post,
// 2 send, 3 is-window), u64 hwnd, u32 msg, u32 timeout_ms, i64 deadline in
// nanoseconds of the monotonic clock, u64 wParam, i64 lParam, u64 dwData,
// u32 data length, data; the reply: u32 ok, i64 result. Both in the
// machine's byte order.

struct RawRequest {
  std::uint32_t magic = 0x4E49574Bu;
  std::uint32_t op = 1;
  std::uint64_t hwnd = 0;
  std::uint32_t msg = 0;
  std::uint32_t timeout_ms = 0;
  std::int64_t deadline_ns = 0;
  std::uint64_t wparam = 0;
  std::int64_t lparam = 0;
  std::uint64_t dw_data = 0;
  std::uint32_t size = 0;

  std::string Bytes() const {
    std::string out;
    auto put = [&out](const auto& v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); };
    put(magic), put(op), put(hwnd), put(msg), put(timeout_ms), put(deadline_ns), put(wparam), put(lparam), put(dw_data),
        put(size);
    return out;
  }
};

int ConnectToOwnSocket() {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = WindowSocketPath(GetCurrentProcessId());
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// The reply's ok field; -1 when the connection ended or nothing came.
int ReadReply(int fd) {
  char reply[12];
  size_t have = 0;
  while (have < sizeof reply) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, testsupport::kPatienceMs) != 1) return -1;
    ssize_t got = recv(fd, reply + have, sizeof reply - have, 0);
    if (got <= 0) return -1;
    have += static_cast<size_t>(got);
  }
  std::uint32_t ok;
  std::memcpy(&ok, reply, sizeof ok);
  return static_cast<int>(ok);
}

// Whether the other end closed the connection (rather than leaving it open).
bool ClosedByPeer(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, testsupport::kPatienceMs) != 1) return false;
  char byte;
  return recv(fd, &byte, 1, 0) == 0;
}

// A request that stops halfway is completed later, while the window's thread
// goes on with its own work; one that ends halfway, or is not a request, is
// dropped with its connection, and the window takes nothing from it.
TEST(WinRemote, MalformedOrUnfinishedRequestsAreDroppedAndNothingElseStops) {
  std::vector<WPARAM> posts;
  std::atomic<int> local{0};
  HWND h = CreateMessageWindow([&](HWND, UINT msg, WPARAM wParam, LPARAM) -> LRESULT {
    if (msg == WM_USER + 1) posts.push_back(wParam);
    if (msg == WM_USER + 2) ++local;
    return 0;
  });
  RawRequest post;
  post.hwnd = h;
  post.msg = WM_USER + 1;

  struct Case {
    const char* what;
    std::string bytes;
  };
  RawRequest bad_magic = post;
  bad_magic.magic = 0x12345678;
  RawRequest too_big = post;
  too_big.op = 2;
  too_big.msg = WM_COPYDATA;
  too_big.size = (64u << 20) + 1;
  RawRequest cut_copydata = post;
  cut_copydata.op = 2;
  cut_copydata.msg = WM_COPYDATA;
  cut_copydata.size = 100;
  const std::vector<Case> dropped = {
      {"not a request", bad_magic.Bytes()},
      {"copy data beyond the limit", too_big.Bytes()},
  };
  const std::vector<Case> cut = {
      {"header cut short", post.Bytes().substr(0, 20)},
      {"copy data cut short", cut_copydata.Bytes() + std::string(40, 'x')},
  };

  std::promise<void> finished;
  std::thread client([&] {
    for (const Case& c : dropped) {
      int fd = ConnectToOwnSocket();
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(WriteAll(fd, c.bytes));
      EXPECT_TRUE(ClosedByPeer(fd)) << c.what;
      close(fd);
    }
    for (const Case& c : cut) {
      int fd = ConnectToOwnSocket();
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(WriteAll(fd, c.bytes));
      close(fd);
    }
    // A good connection: its first post moves it to the window's thread, the
    // second arrives in two pieces with the window's thread at work between.
    int fd = ConnectToOwnSocket();
    ASSERT_GE(fd, 0);
    post.wparam = 1;
    ASSERT_TRUE(WriteAll(fd, post.Bytes()));
    EXPECT_EQ(ReadReply(fd), 1);
    post.wparam = 2;
    const std::string bytes = post.Bytes();
    ASSERT_TRUE(WriteAll(fd, bytes.substr(0, 30)));
    ASSERT_TRUE(PostMessage(h, WM_USER + 2, 0, 0));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return IsWindow(h) && local == 1; }));
    ASSERT_TRUE(WriteAll(fd, bytes.substr(30)));
    EXPECT_EQ(ReadReply(fd), 1);
    // Cut off in the middle of the next one.
    ASSERT_TRUE(WriteAll(fd, bytes.substr(0, 30)));
    close(fd);
    finished.set_value();
  });
  auto done = finished.get_future();
  PumpUntil(h,
            [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready && posts.size() >= 2; });
  client.join();
  EXPECT_EQ(posts, (std::vector<WPARAM>{1, 2}));
  EXPECT_EQ(local, 1);
  // The socket still serves.
  int fd = ConnectToOwnSocket();
  RawRequest is_window = post;
  is_window.op = 3;
  ASSERT_TRUE(WriteAll(fd, is_window.Bytes()));
  EXPECT_EQ(ReadReply(fd), 1);
  close(fd);
  DestroyWindow(h);
}

// A connection that a window's thread served is served on when the thread
// loses its last window or ends.
TEST(WinRemote, ConnectionOfAThreadThatEndsIsServedOn) {
  HWND main_window = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  for (bool end_thread : {false, true}) {
    SCOPED_TRACE(end_thread ? "thread ends" : "last window destroyed");
    std::atomic<HWND> other{0};
    std::atomic<int> got{0};
    std::promise<void> leave;
    std::thread owner([&] {
      other = CreateMessageWindow([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
        if (msg == WM_USER + 1) ++got;
        return 0;
      });
      MSG msg;
      while (got == 0 && GetMessage(&msg, 0, 0, 0)) DispatchMessage(&msg);
      if (!end_thread) {
        DestroyWindow(other);
        // The thread stays, but no longer looks at its queue.
        leave.get_future().wait();
      }
    });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return other != 0; }));
    int fd = ConnectToOwnSocket();
    ASSERT_GE(fd, 0);
    RawRequest post;
    post.hwnd = other;
    post.msg = WM_USER + 1;
    ASSERT_TRUE(WriteAll(fd, post.Bytes()));
    EXPECT_EQ(ReadReply(fd), 1);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return got == 1; }));
    if (end_thread) {
      owner.join();
    } else {
      ASSERT_TRUE(testsupport::WaitUntil([&] { return !IsWindow(other); }));
    }
    // The main thread does not pump: the socket's own thread answers.
    post.hwnd = main_window;
    ASSERT_TRUE(WriteAll(fd, post.Bytes()));
    EXPECT_EQ(ReadReply(fd), 1);
    close(fd);
    if (!end_thread) {
      leave.set_value();
      owner.join();
    }
  }
  MSG msg;
  while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  DestroyWindow(main_window);
}

}  // namespace
