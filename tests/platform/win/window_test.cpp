#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/payload.h"
#include "platform/win/window.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;

// A window whose procedure records what reaches it.
struct Recorder {
  std::vector<MSG> seen;
  std::vector<DWORD> threads;
  HWND hwnd = 0;
  std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> extra;

  HWND Create() {
    hwnd = CreateMessageWindow([this](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      seen.push_back(MSG{h, m, w, l, 0});
      threads.push_back(GetCurrentThreadId());
      if (extra) return extra(h, m, w, l);
      return 0;
    });
    return hwnd;
  }
  std::vector<UINT> Messages(UINT from = WM_USER) const {
    std::vector<UINT> out;
    for (const MSG& m : seen)
      if (m.message >= from) out.push_back(m.message);
    return out;
  }
};

// Runs the message loop until WM_QUIT; returns its exit code.
int RunLoop() {
  MSG msg;
  while (GetMessage(&msg, 0, 0, 0)) {
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  return static_cast<int>(msg.wParam);
}

// Counts live instances, to see that every payload is freed exactly once.
struct Tracked {
  static std::atomic<int> alive;
  int value;
  explicit Tracked(int v) : value(v) { ++alive; }
  ~Tracked() { --alive; }
};
std::atomic<int> Tracked::alive{0};

struct Other {};

TEST(WinWindow, PostsArriveInOrderFromManyThreadsAndQuitComesLast) {
  Recorder r;
  HWND h = r.Create();
  ASSERT_NE(h, 0u);
  EXPECT_EQ(HandleProcessId(h), GetCurrentProcessId());
  constexpr int kPerThread = 200;
  std::vector<std::thread> senders;
  for (int t = 0; t < 3; ++t) {
    senders.emplace_back([h, t] {
      for (int i = 0; i < kPerThread; ++i) ASSERT_TRUE(PostMessage(h, WM_USER + t, i, 0));
    });
  }
  for (auto& s : senders) s.join();
  PostMessage(h, WM_USER + 9, 0, 0);
  PostQuitMessage(7);
  PostMessage(h, WM_USER + 10, 0, 0);  // posted after the quit, still delivered first
  EXPECT_EQ(RunLoop(), 7);
  // Each sender's messages keep their order; all arrive on this thread.
  std::vector<int> next(3, 0);
  for (const MSG& m : r.seen) {
    if (m.message >= WM_USER && m.message < WM_USER + 3) {
      EXPECT_EQ(static_cast<int>(m.wParam), next[m.message - WM_USER]++);
    }
  }
  EXPECT_EQ(next, std::vector<int>(3, kPerThread));
  auto msgs = r.Messages(WM_USER + 9);
  EXPECT_EQ(msgs, (std::vector<UINT>{WM_USER + 9, WM_USER + 10}));
  for (DWORD tid : r.threads) EXPECT_EQ(tid, GetCurrentThreadId());
  DestroyWindow(h);
}

// Posts that each wait for their handling keep the owner going to sleep and
// waking up, with posters racing its look at the queue. A wake-up lost in
// such a race leaves a post unhandled: its poster then waits in vain.
TEST(WinWindow, PostsFromRacingThreadsAlwaysWakeTheOwner) {
  std::atomic<long> handled{0};
  std::atomic<HWND> hwnd{0};
  std::thread owner([&] {
    hwnd = CreateMessageWindow([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
      if (msg == WM_USER) handled.fetch_add(1);
      if (msg == WM_USER + 1) PostQuitMessage(0);
      return 0;
    });
    RunLoop();
    DestroyWindow(hwnd);
  });
  while (hwnd == 0) std::this_thread::yield();
  constexpr int kPosters = 4, kRounds = 3000;
  std::atomic<long> posted{0};
  std::atomic<bool> stuck{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < kPosters; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < kRounds && !stuck; ++i) {
        long mine = posted.fetch_add(1) + 1;
        ASSERT_TRUE(PostMessage(hwnd, WM_USER, 0, 0));
        auto until = std::chrono::steady_clock::now() + 30s;
        while (handled.load() < mine) {
          if (std::chrono::steady_clock::now() > until) {
            stuck = true;
            return;
          }
          std::this_thread::yield();
        }
      }
    });
  }
  for (auto& t : posters) t.join();
  EXPECT_FALSE(stuck) << "handled " << handled.load() << " of " << posted.load();
  PostMessage(hwnd, WM_USER + 1, 0, 0);
  owner.join();
}

TEST(WinWindow, PostFailsForZeroForGoneWindowsAndForCopyData) {
  Recorder r;
  HWND h = r.Create();
  EXPECT_FALSE(PostMessage(0, WM_USER, 0, 0));
  COPYDATASTRUCT cds{};
  EXPECT_FALSE(PostMessage(h, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)));
  EXPECT_TRUE(IsWindow(h));
  EXPECT_TRUE(DestroyWindow(h));
  EXPECT_FALSE(IsWindow(h));
  EXPECT_FALSE(PostMessage(h, WM_USER, 0, 0));
  EXPECT_EQ(SendMessage(h, WM_USER, 0, 0), 0);
  EXPECT_FALSE(DestroyWindow(h));
  // WM_DESTROY reached the window before it went.
  ASSERT_FALSE(r.seen.empty());
  EXPECT_EQ(r.seen.back().message, static_cast<UINT>(WM_DESTROY));
}

TEST(WinWindow, FiltersTakeOnlyWhatTheyAskForAndLeaveTheRestInOrder) {
  Recorder r1, r2;
  HWND h1 = r1.Create(), h2 = r2.Create();
  PostMessage(h1, WM_USER + 1, 0, 0);
  PostMessage(h2, WM_USER + 2, 0, 0);
  PostMessage(h1, WM_USER + 3, 0, 0);
  PostMessage(h1, WM_APP, 0, 0);
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, h1, WM_USER + 2, WM_USER + 5, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 3));
  ASSERT_TRUE(PeekMessage(&msg, h2, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 2));
  EXPECT_FALSE(PeekMessage(&msg, h2, WM_APP, WM_APP, PM_REMOVE));
  std::vector<UINT> rest;
  while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) rest.push_back(msg.message);
  EXPECT_EQ(rest, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_APP}));
  DestroyWindow(h1);
  DestroyWindow(h2);
}

TEST(WinWindow, SendFromAnotherThreadRunsOnTheOwnerAndReturnsTheAnswer) {
  Recorder r;
  r.extra = [](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT { return m == WM_USER ? static_cast<LRESULT>(w * 2) : 0; };
  HWND h = r.Create();
  std::promise<LRESULT> answer;
  std::thread worker([&] {
    answer.set_value(SendMessage(h, WM_USER, 21, 0));
    PostMessage(h, WM_USER + 1, 0, 0);
  });
  MSG msg;
  while (GetMessage(&msg, 0, 0, 0)) {
    DispatchMessage(&msg);
    if (msg.message == WM_USER + 1) break;
  }
  worker.join();
  EXPECT_EQ(answer.get_future().get(), 42);
  ASSERT_EQ(r.Messages(), (std::vector<UINT>{WM_USER, WM_USER + 1}));
  EXPECT_EQ(r.threads[0], GetCurrentThreadId());
  DestroyWindow(h);
}

TEST(WinWindow, SendOnTheOwningThreadIsADirectCall) {
  Recorder r;
  r.extra = [](HWND, UINT, WPARAM w, LPARAM) -> LRESULT { return static_cast<LRESULT>(w + 1); };
  HWND h = r.Create();
  EXPECT_EQ(SendMessage(h, WM_USER, 1, 0), 2);
  DWORD_PTR result = 0;
  EXPECT_TRUE(SendMessageTimeout(h, WM_USER, 5, 0, SMTO_NORMAL, 10, &result));
  EXPECT_EQ(result, 6u);
  DestroyWindow(h);
}

TEST(WinWindow, TwoThreadsSendingToEachOtherDoNotDeadlock) {
  // Thread B owns wb; its handler sends to wa, owned by this thread, which is
  // itself waiting in a send to wb.
  Recorder ra;
  ra.extra = [](HWND, UINT, WPARAM w, LPARAM) -> LRESULT { return static_cast<LRESULT>(w + 100); };
  HWND wa = ra.Create();
  std::promise<HWND> wb_ready;
  std::atomic<bool> stop{false};
  std::thread b([&] {
    HWND wb = CreateMessageWindow([wa](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
      if (m == WM_USER) return SendMessage(wa, WM_USER, w, 0) + 1;
      return 0;
    });
    wb_ready.set_value(wb);
    MSG msg;
    while (!stop) {
      if (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
        DispatchMessage(&msg);
      else
        std::this_thread::sleep_for(1ms);
    }
    DestroyWindow(wb);
  });
  HWND wb = wb_ready.get_future().get();
  EXPECT_EQ(SendMessage(wb, WM_USER, 1, 0), 102);
  stop = true;
  b.join();
  DestroyWindow(wa);
}

TEST(WinWindow, SendTimesOutWhileTheOwnerIsBusyAndIsThenWithdrawn) {
  std::atomic<int> handled{0};
  std::promise<HWND> ready;
  std::promise<void> release;
  std::thread owner([&] {
    HWND h = CreateMessageWindow([&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
      if (m == WM_USER) ++handled;
      return 0;
    });
    ready.set_value(h);
    release.get_future().wait();  // busy, not pumping
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  });
  HWND h = ready.get_future().get();
  DWORD_PTR result = 99;
  EXPECT_FALSE(SendMessageTimeout(h, WM_USER, 0, 0, SMTO_NORMAL, 50, &result));
  EXPECT_EQ(result, 99u);
  release.set_value();
  owner.join();
  EXPECT_EQ(handled, 0);
  // The owner thread ended: its window went with it.
  EXPECT_FALSE(IsWindow(h));
  EXPECT_FALSE(PostMessage(h, WM_USER, 0, 0));
}

TEST(WinWindow, SendToAWindowWhoseThreadEndsMeanwhileReturns) {
  std::promise<HWND> ready;
  std::promise<void> go;
  std::thread owner([&] {
    ready.set_value(CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 5; }));
    go.get_future().wait();
    std::this_thread::sleep_for(30ms);
  });
  HWND h = ready.get_future().get();
  go.set_value();
  DWORD_PTR result = 0;
  EXPECT_FALSE(SendMessageTimeout(h, WM_USER, 0, 0, SMTO_NORMAL, 0, &result));
  owner.join();
}

// Takes every descriptor the process may still open (under a lowered limit)
// until it goes.
class DescriptorsUsedUp {
 public:
  DescriptorsUsedUp() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 512);
    setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
  }
  ~DescriptorsUsedUp() {
    for (int fd : held_) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> held_;
};

// A thread whose queue was made while the process had no descriptor left
// has no wake descriptor: posts still reach it, and so does the answer to a
// send it makes, while descriptors are short and after they are back.
TEST(WinWindow, ThreadThatGotNoWakeDescriptorIsStillReached) {
  Recorder main_window;
  main_window.extra = [](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT { return m == WM_USER ? w + 1 : 0; };
  const HWND mine = main_window.Create();
  // Shared by value: a thread that is never woken is left behind.
  struct State {
    int wake_fd_at_start = 0;
    std::atomic<HWND> hwnd{0};
    std::atomic<int> posts{0};
    std::atomic<LRESULT> answer{0};
  };
  auto state = std::make_shared<State>();
  std::thread owner;
  {
    DescriptorsUsedUp used_up;
    owner = std::thread([state, mine] {
      state->wake_fd_at_start = GetThreadWakeFd();
      state->hwnd = CreateMessageWindow([state, mine](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
        if (m == WM_USER) {
          ++state->posts;
        } else if (m == WM_USER + 1) {
          state->answer = SendMessage(mine, WM_USER, 41, 0);
          PostMessage(mine, WM_USER + 1, 0, 0);
        } else if (m == WM_USER + 2) {
          PostQuitMessage(0);
        }
        return 0;
      });
      RunLoop();
      DestroyWindow(state->hwnd);
    });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return state->hwnd != 0; }));
    EXPECT_EQ(state->wake_fd_at_start, -1);
    ASSERT_TRUE(PostMessage(state->hwnd, WM_USER, 0, 0));
    if (!testsupport::WaitUntil([&] { return state->posts == 1; })) {
      owner.detach();
      FAIL() << "a post did not wake the thread without a wake descriptor";
    }
    // Its send is answered here; the post after it ends this loop (or the
    // timer, when the answer never reaches it).
    ASSERT_TRUE(PostMessage(state->hwnd, WM_USER + 1, 0, 0));
    SetTimer(mine, 1, testsupport::kPatienceMs);
    MSG msg;
    while (GetMessage(&msg, 0, 0, 0) && msg.message != WM_TIMER && msg.message != WM_USER + 1) DispatchMessage(&msg);
    KillTimer(mine, 1);
    if (state->answer != 42) {
      owner.detach();
      FAIL() << "the answer to its send did not wake the thread";
    }
  }
  ASSERT_TRUE(PostMessage(state->hwnd, WM_USER, 0, 0));
  if (!testsupport::WaitUntil([&] { return state->posts == 2; })) {
    owner.detach();
    FAIL() << "a post after the descriptors came back did not wake the thread";
  }
  PostMessage(state->hwnd, WM_USER + 2, 0, 0);
  owner.join();
  DestroyWindow(mine);
}

TEST(WinTimer, FiresToTheWindowOrItsProcedureWithIdsPerWindow) {
  Recorder r1, r2;
  HWND h1 = r1.Create(), h2 = r2.Create();
  int proc_calls = 0;
  ASSERT_EQ(SetTimer(h1, 7, 10), 7u);
  ASSERT_EQ(SetTimer(h2, 7, 10,
                     [&](HWND h, UINT m, UINT_PTR id, DWORD) {
                       EXPECT_EQ(h, h2);
                       EXPECT_EQ(m, static_cast<UINT>(WM_TIMER));
                       EXPECT_EQ(id, 7u);
                       if (++proc_calls == 3) KillTimer(h2, 7);
                     }),
            7u);
  MSG msg;
  while (GetMessage(&msg, 0, 0, 0)) {
    DispatchMessage(&msg);
    if (proc_calls >= 3 && r1.seen.size() >= 5) break;
  }
  EXPECT_TRUE(KillTimer(h1, 7));
  EXPECT_FALSE(KillTimer(h1, 7));
  EXPECT_FALSE(KillTimer(h2, 7));  // killed by its own procedure
  EXPECT_EQ(proc_calls, 3);
  EXPECT_TRUE(r2.seen.empty());  // the procedure took them all
  for (const MSG& m : r1.seen) {
    EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
    EXPECT_EQ(m.wParam, 7u);
  }
  // A window of another thread cannot get a timer from here.
  std::thread([h1] { EXPECT_EQ(SetTimer(h1, 1, 10), 0u); }).join();
  DestroyWindow(h1);
  DestroyWindow(h2);
}

TEST(WinTimer, FiresInsideANestedLoopAndPostsKeepTheirOrder) {
  Recorder r;
  int timer_ticks = 0;
  std::vector<UINT> inner_order;
  r.extra = [&](HWND h, UINT m, WPARAM, LPARAM) -> LRESULT {
    if (m == WM_USER) {
      // A modal loop inside the handler.
      SetTimer(h, 1, 10);
      PostMessage(h, WM_USER + 1, 0, 0);
      MSG msg;
      while (timer_ticks < 3 && GetMessage(&msg, 0, 0, 0)) DispatchMessage(&msg);
      KillTimer(h, 1);
    } else if (m == WM_TIMER) {
      ++timer_ticks;
      inner_order.push_back(m);
    } else {
      inner_order.push_back(m);
    }
    return 0;
  };
  HWND h = r.Create();
  PostMessage(h, WM_USER, 0, 0);
  PostMessage(h, WM_USER + 2, 0, 0);
  MSG msg;
  while (r.Messages(WM_USER + 2).empty() && GetMessage(&msg, 0, 0, 0)) DispatchMessage(&msg);
  EXPECT_EQ(timer_ticks, 3);
  // The post made before the modal loop and the one made inside it are both
  // handled by the nested loop, before the timer ticks.
  ASSERT_GE(inner_order.size(), 2u);
  EXPECT_EQ(inner_order[0], static_cast<UINT>(WM_USER + 2));
  EXPECT_EQ(inner_order[1], static_cast<UINT>(WM_USER + 1));
  DestroyWindow(h);
}

TEST(WinTimer, ThreadTimerWithoutWindowGetsItsOwnId) {
  int calls = 0;
  UINT_PTR a = SetTimer(0, 0, 10, [&](HWND, UINT, UINT_PTR, DWORD) { ++calls; });
  UINT_PTR b = SetTimer(0, 0, 10, [&](HWND, UINT, UINT_PTR, DWORD) { ++calls; });
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  EXPECT_GE(GetNextTimerDelayMs(), 0);
  MSG msg;
  while (calls < 4 && GetMessage(&msg, 0, 0, 0)) DispatchMessage(&msg);
  EXPECT_TRUE(KillTimer(0, a));
  EXPECT_TRUE(KillTimer(0, b));
  EXPECT_EQ(GetNextTimerDelayMs(), -1);
}

// ---- Payloads -------------------------------------------------------------

class WinPayload : public ::testing::Test {
 protected:
  void SetUp() override {
    base_alive_ = Tracked::alive;
    base_live_ = win_payload::LiveCount();
  }
  void TearDown() override {
    EXPECT_EQ(Tracked::alive, base_alive_) << "a payload leaked or was freed twice";
    EXPECT_EQ(win_payload::LiveCount(), base_live_);
  }
  int base_alive_ = 0;
  std::size_t base_live_ = 0;
};

TEST_F(WinPayload, FailedPostsFreeThePayloadAtOnce) {
  Recorder r;
  HWND gone = r.Create();
  DestroyWindow(gone);
  // Handle 0, a destroyed window, and a handle of another process (a record
  // of ours means nothing there).
  const HWND targets[] = {0, gone, (static_cast<HWND>(0x7FFFFFF0u) << 32) | 1};
  for (HWND target : targets) {
    EXPECT_FALSE(PostPayload(target, WM_USER, 0, std::make_unique<Tracked>(1))) << target;
    EXPECT_EQ(Tracked::alive, base_alive_) << target;
  }
  EXPECT_FALSE(PostThreadPayload(0x7FFFFFF0u, WM_USER, 0, std::make_unique<Tracked>(1)));
}

TEST_F(WinPayload, HandlerTakesItOrDispatchFreesIt) {
  Recorder r;
  std::vector<int> taken;
  r.extra = [&](HWND, UINT m, WPARAM, LPARAM l) -> LRESULT {
    if (m == WM_USER) {
      auto p = TakePayload<Tracked>(l);
      if (p) taken.push_back(p->value);
      EXPECT_EQ(TakePayload<Tracked>(l), nullptr);  // only once
    }
    if (m == WM_USER + 1) {
      EXPECT_EQ(TakePayload<Other>(l), nullptr);  // wrong type
    }
    return 0;  // WM_USER + 2: not handled
  };
  HWND h = r.Create();
  ASSERT_TRUE(PostPayload(h, WM_USER, 0, std::make_unique<Tracked>(5)));
  ASSERT_TRUE(PostPayload(h, WM_USER + 1, 0, std::make_unique<Tracked>(6)));
  ASSERT_TRUE(PostPayload(h, WM_USER + 2, 0, std::make_unique<Tracked>(7)));
  EXPECT_EQ(Tracked::alive, base_alive_ + 3);
  PostQuitMessage(0);
  RunLoop();
  EXPECT_EQ(taken, std::vector<int>{5});
  DestroyWindow(h);
}

TEST_F(WinPayload, QueuedPayloadsAreFreedWhenTheWindowIsDestroyed) {
  Recorder r;
  HWND h = r.Create();
  Recorder other;
  HWND keep = other.Create();
  ASSERT_TRUE(PostPayload(h, WM_USER, 0, std::make_unique<Tracked>(1)));
  ASSERT_TRUE(PostPayload(keep, WM_USER, 0, std::make_unique<Tracked>(2)));
  ASSERT_TRUE(PostPayload(h, WM_USER, 0, std::make_unique<Tracked>(3)));
  DestroyWindow(h);
  EXPECT_EQ(Tracked::alive, base_alive_ + 1);  // only the other window's
  std::unique_ptr<Tracked> got;
  other.extra = [&](HWND, UINT m, WPARAM, LPARAM l) -> LRESULT {
    if (m == WM_USER) got = TakePayload<Tracked>(l);
    return 0;
  };
  MSG msg;
  while (!got && GetMessage(&msg, 0, 0, 0)) DispatchMessage(&msg);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->value, 2);
  got.reset();
  EXPECT_TRUE(r.Messages().empty());
  DestroyWindow(keep);
}

TEST_F(WinPayload, ThreadMessagesAndEndedThreadsLeakNothing) {
  // A thread message the loop reads but never dispatches is freed by the next
  // retrieval; what is still queued when a thread ends is freed with its queue.
  std::promise<DWORD> tid;
  std::promise<void> posted;
  std::thread t([&] {
    GetThreadWakeFd();  // make the queue
    tid.set_value(GetCurrentThreadId());
    posted.get_future().wait();
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
    ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    // Two more stay queued when the thread ends.
  });
  DWORD id = tid.get_future().get();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(PostThreadPayload(id, WM_USER + i, 0, std::make_unique<Tracked>(i)));
  posted.set_value();
  t.join();
  EXPECT_FALSE(PostThreadMessage(id, WM_USER, 0, 0));
}

TEST_F(WinPayload, NestedLoopDoesNotFreeThePayloadOfTheMessageBeingHandled) {
  Recorder r;
  int seen_value = 0;
  r.extra = [&](HWND h, UINT m, WPARAM, LPARAM l) -> LRESULT {
    if (m == WM_USER) {
      PostMessage(h, WM_USER + 1, 0, 0);
      MSG msg;
      while (GetMessage(&msg, 0, 0, 0)) {
        DispatchMessage(&msg);
        if (msg.message == WM_USER + 1) break;
      }
      auto p = TakePayload<Tracked>(l);
      seen_value = p ? p->value : -1;
    }
    return 0;
  };
  HWND h = r.Create();
  PostPayload(h, WM_USER, 0, std::make_unique<Tracked>(9));
  MSG msg;
  while (seen_value == 0 && GetMessage(&msg, 0, 0, 0)) DispatchMessage(&msg);
  EXPECT_EQ(seen_value, 9);
  DestroyWindow(h);
}

// A handler that takes its record and posts the next one at once: the next
// record is made while the message it came with is still being dispatched,
// and the dispatch must not free it when it ends.
TEST_F(WinPayload, RecordPostedByTheHandlerOfTheLastOneArrives) {
  constexpr int kChain = 200;
  Recorder r;
  std::vector<int> taken;
  r.extra = [&](HWND h, UINT m, WPARAM, LPARAM l) -> LRESULT {
    if (m != WM_USER) return 0;
    auto p = TakePayload<Tracked>(l);
    taken.push_back(p ? p->value : -1);
    p.reset();
    if (taken.size() < kChain)
      PostPayload(h, WM_USER, 0, std::make_unique<Tracked>(static_cast<int>(taken.size())));
    else
      PostQuitMessage(0);
    return 0;
  };
  HWND h = r.Create();
  ASSERT_TRUE(PostPayload(h, WM_USER, 0, std::make_unique<Tracked>(0)));
  RunLoop();
  ASSERT_EQ(taken.size(), static_cast<size_t>(kChain));
  for (int i = 0; i < kChain; ++i) ASSERT_EQ(taken[i], i) << "record " << i << " was lost";
  DestroyWindow(h);
}

// ---- Wait hook --------------------------------------------------------------

TEST(WinWaitHook, RunsWhileTheQueueIsEmptyAndSeesWakesAndTimerDelays) {
  Recorder r;
  HWND h = r.Create();
  std::vector<int> timeouts;
  int calls = 0;
  SetThreadWaitHook([&](int fd, int timeout_ms) {
    ++calls;
    timeouts.push_back(timeout_ms);
    EXPECT_EQ(fd, GetThreadWakeFd());
    // Stand-in for another main loop: wait on the descriptor ourselves.
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, timeout_ms < 0 ? 2000 : timeout_ms);
  });
  std::thread poster([h] {
    std::this_thread::sleep_for(30ms);
    PostMessage(h, WM_USER, 0, 0);
  });
  MSG msg;
  ASSERT_TRUE(GetMessage(&msg, 0, 0, 0));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
  poster.join();
  EXPECT_GE(calls, 1);
  EXPECT_EQ(timeouts.front(), -1);  // no timer
  timeouts.clear();
  SetTimer(h, 3, 40);
  ASSERT_TRUE(GetMessage(&msg, 0, 0, 0));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
  ASSERT_FALSE(timeouts.empty());
  EXPECT_GT(timeouts.front(), 0);
  EXPECT_LE(timeouts.front(), 41);
  KillTimer(h, 3);
  SetThreadWaitHook(nullptr);
  DestroyWindow(h);
}

}  // namespace
