#include "platform/win/window.h"

#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <unordered_map>
#include <vector>

#include "platform/win/payload.h"
#include "platform/win/remote.h"

namespace {

using Clock = std::chrono::steady_clock;

DWORD NowMs() {
  return static_cast<DWORD>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

struct ThreadQueue;

// A send from another thread, waiting in the owner's queue for its answer.
struct SendRecord {
  MSG msg;
  std::shared_ptr<ThreadQueue> sender;
  // Given the answer by the thread that finishes the send, before `done`:
  // a send from another process is answered from there at once.
  std::function<void(bool delivered, LRESULT result)> on_finish;
  // A send from another process: what lParam points into (the copied
  // bytes of a WM_COPYDATA), and when the caller stops waiting for it.
  std::shared_ptr<void> keep;
  Clock::time_point give_up = Clock::time_point::max();
  LRESULT result = 0;
  bool delivered = false;         // the handler ran
  std::atomic<bool> done{false};  // set last by the receiving side
};

// One entry of a thread's queue: a posted message or a send in waiting. Both
// are kept in one line so that a send from a thread that posted before it is
// handled after that post.
struct Item {
  MSG msg;
  bool has_payload = false;
  std::shared_ptr<SendRecord> send;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT interval_ms;
  Clock::time_point due;
  TIMERPROC proc;
};

// How long a wait of a queue without a wake descriptor lasts at most.
constexpr int kNoWakeFdSliceMs = 10;

// Events of a queue's descriptor whose tag is 0: the queue's own wake-up.
// Every other tag names a connection of the window socket that the thread
// serves itself (remote.h).
constexpr std::uint64_t kWakeTag = 0;

struct ThreadQueue {
  DWORD tid = 0;
  // What the owner waits on: an epoll descriptor holding the queue's wake-up
  // (an eventfd) and the window-socket connections this thread serves, so
  // that a message from another process wakes the window's own thread and
  // nothing else. -1 while none could be made (the process is out of
  // descriptors): wakes then cannot reach a waiting owner, so its waits end
  // after a short slice and each tries to make the descriptor again. Set by
  // the owner only.
  std::atomic<int> wake_fd{-1};
  int event_fd = -1;  // owner only, after wake_fd was made
  std::mutex mu;
  std::deque<Item> items;  // guarded by mu
  bool closed = false;     // guarded by mu: the thread has ended
  bool quit = false;       // guarded by mu
  int quit_code = 0;
  std::vector<std::uint64_t> connections;  // guarded by mu: tags watched
  std::atomic<int> connection_count{0};    // their number, read by the owner without mu
  // Times the owner looked at its connections (read by the window socket to
  // learn that a thread that was busy is back).
  std::atomic<std::uint64_t> looks{0};
  // Owner thread only:
  std::vector<Timer> timers;
  UINT_PTR next_thread_timer_id = 0x7F00;
  WaitHook hook;
  int wait_depth = 0;  // inside how many waits (hooks may nest loops)
  // Windows that belong to the thread (changed under the registry's lock,
  // read by the window socket when it hands the thread a connection).
  std::atomic<int> windows{0};
  LPARAM undispatched_ticket = 0;  // payload of the last retrieved, not yet dispatched message
  // Connections found ready by the owner's own epoll_wait, to serve next.
  std::vector<std::uint64_t> ready;
  bool ready_known = false;
  // Whether the last wait may have found the wake-up descriptor ready; when
  // it did not, the descriptor held nothing then and needs no read after it.
  bool wake_seen = true;

  // Set by the wake that is on its way to (or already in) the eventfd and
  // not yet taken by the owner: further wakes then need no write of their own.
  std::atomic<bool> wake_pending{false};

  ThreadQueue() { MakeWakeFd(); }
  ~ThreadQueue() {
    if (wake_fd >= 0) close(wake_fd);
    if (event_fd >= 0) close(event_fd);
  }
  void MakeWakeFd() {
    if (wake_fd.load() >= 0) return;
    int ev = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    int ep = ev < 0 ? -1 : epoll_create1(EPOLL_CLOEXEC);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = kWakeTag;
    if (ep < 0 || epoll_ctl(ep, EPOLL_CTL_ADD, ev, &e) != 0) {
      if (ep >= 0) close(ep);
      if (ev >= 0) close(ev);
      return;
    }
    event_fd = ev;
    wake_fd.store(ep);
  }
  // The longest wait before the owner looks at its queue again: timeout_ms,
  // or a short slice while the queue has no wake descriptor. The wait that
  // makes the descriptor is short as well, since a waker may have tried to
  // write just before it was there.
  int BoundWait(int timeout_ms) {
    if (wake_fd.load() >= 0) return timeout_ms;
    MakeWakeFd();
    return timeout_ms < 0 ? kNoWakeFdSliceMs : std::min(timeout_ms, kNoWakeFdSliceMs);
  }
  // Called by other threads: event_fd is set before wake_fd is published.
  void Wake() {
    int ep = wake_fd.load();
    if (ep < 0) return;
    if (wake_pending.exchange(true)) return;
    std::uint64_t one = 1;
    // A wake that could not be written is not pending: the next one tries.
    if (write(event_fd, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) wake_pending.store(false);
  }
  // Takes the pending wake before the owner looks at its queue: first the
  // descriptor, then the flag. (The other order could read the write of a
  // waker whose flag then stays set: the next wakers would skip their writes
  // and the owner sleep with messages waiting.) After a wait the descriptor
  // is read in any case: a waker may have written after the owner cleared
  // the flag, and that write must not keep every later wait awake.
  void DrainWake(bool after_wait) {
    if (!after_wait && !wake_pending.load()) return;
    if (wake_fd.load() < 0) return;
    std::uint64_t n;
    ssize_t r = read(event_fd, &n, sizeof n);
    (void)r;
    wake_pending.store(false);
  }
};

struct Window {
  std::shared_ptr<const WNDPROC> proc;
  std::shared_ptr<ThreadQueue> queue;
  bool destroying = false;
};

// Process-wide tables; never destroyed, so that late posts during exit find them.
struct Registry {
  std::mutex mu;
  std::unordered_map<std::uint32_t, Window> windows;
  std::unordered_map<DWORD, std::weak_ptr<ThreadQueue>> queues;
  // Raised (under mu) by every change of `windows`, so that a thread can
  // keep the window it looked up last and know when that has gone stale.
  std::atomic<std::uint64_t> generation{1};
  // Serials start at a random point, so that a handle kept from an earlier
  // process with the same id is unlikely to name one of our windows.
  std::uint32_t next_serial = FirstSerial();

  static std::uint32_t FirstSerial() {
    std::random_device rd;
    return (rd() & 0x3FFFFFFFu) + 1;
  }
};

Registry& Reg() {
  static Registry* reg = new Registry;
  return *reg;
}

// The process id, asked of the system once (and again in a forked child):
// every post and dispatch checks handles against it.
std::atomic<DWORD> g_own_pid{0};
// The calling thread's id, asked once per thread (a forked child's one
// thread asks again): a request from another process looks it up each time.
thread_local DWORD t_own_tid = 0;

DWORD OwnPid() {
  DWORD pid = g_own_pid.load(std::memory_order_relaxed);
  if (pid != 0) return pid;
  static std::once_flag fork_hook;
  std::call_once(fork_hook, [] {
    pthread_atfork(nullptr, nullptr, [] {
      g_own_pid = 0;
      t_own_tid = 0;
    });
  });
  pid = static_cast<DWORD>(getpid());
  g_own_pid = pid;
  return pid;
}

bool IsLocalHandle(HWND hwnd) { return hwnd != 0 && (hwnd >> 32) == OwnPid(); }

std::uint32_t Serial(HWND hwnd) { return static_cast<std::uint32_t>(hwnd & 0xFFFFFFFFu); }

void FinishSend(SendRecord& rec, bool delivered, LRESULT result);

// Ends the queue of a thread that exits: what was posted to it is dropped (its
// payloads freed), waiting senders are released, its windows are forgotten.
void CloseQueue(const std::shared_ptr<ThreadQueue>& q) {
  std::deque<Item> items;
  std::vector<std::uint64_t> connections;
  {
    std::lock_guard<std::mutex> lock(q->mu);
    q->closed = true;
    items.swap(q->items);
    connections.swap(q->connections);
    q->connection_count = 0;
  }
  // The window socket serves them from now on.
  for (std::uint64_t tag : connections) win_remote::Orphan(tag, q->tid, q->wake_fd.load());
  for (Item& it : items) {
    if (it.send)
      FinishSend(*it.send, false, 0);
    else if (it.has_payload)
      win_payload::Discard(it.msg.lParam);
  }
  if (q->undispatched_ticket) win_payload::Discard(q->undispatched_ticket);
  q->undispatched_ticket = 0;
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mu);
  for (auto it = reg.windows.begin(); it != reg.windows.end();) {
    if (it->second.queue == q)
      it = reg.windows.erase(it);
    else
      ++it;
  }
  ++reg.generation;
  reg.queues.erase(q->tid);
}

struct QueueHolder {
  std::shared_ptr<ThreadQueue> q;
  ~QueueHolder() {
    if (q) CloseQueue(q);
  }
};

thread_local QueueHolder t_holder;

ThreadQueue& CurrentQueue() {
  if (!t_holder.q) {
    auto q = std::make_shared<ThreadQueue>();
    q->tid = static_cast<DWORD>(gettid());
    Registry& reg = Reg();
    std::lock_guard<std::mutex> lock(reg.mu);
    reg.queues[q->tid] = q;
    t_holder.q = q;
  }
  return *t_holder.q;
}

std::shared_ptr<ThreadQueue> CurrentQueuePtr() {
  CurrentQueue();
  return t_holder.q;
}

// The window this thread looked up last, while no window has changed since.
struct LookupCache {
  HWND hwnd = 0;
  std::uint64_t generation = 0;
  Window window;
};
thread_local LookupCache t_lookup;

// Wake-ups held back by this thread (win_queue::HoldWakes).
thread_local int t_hold_wakes = 0;
thread_local std::vector<std::shared_ptr<ThreadQueue>> t_held_wakes;

// Makes the owner of q look at its queue. The owner itself needs no wake-up
// outside a wait: it looks at its queue before it waits again. Inside a wait
// (a wait hook dispatching toolkit callbacks that post) it does.
void WakeOwner(const std::shared_ptr<ThreadQueue>& q) {
  if (t_holder.q == q && q->wait_depth == 0) return;
  if (t_hold_wakes > 0) {
    if (std::find(t_held_wakes.begin(), t_held_wakes.end(), q) == t_held_wakes.end()) t_held_wakes.push_back(q);
    return;
  }
  q->Wake();
}

// WakeOwner for the calling thread's own queue.
void WakeSelf(ThreadQueue& q) {
  if (q.wait_depth > 0) q.Wake();
}

// Looks a window of this process up; an empty queue pointer when it is gone.
Window FindWindow(HWND hwnd) {
  if (!IsLocalHandle(hwnd)) return {};
  Registry& reg = Reg();
  if (t_lookup.hwnd == hwnd && t_lookup.generation == reg.generation.load(std::memory_order_acquire))
    return t_lookup.window;
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.windows.find(Serial(hwnd));
  if (it == reg.windows.end()) return {};
  t_lookup = {hwnd, reg.generation.load(std::memory_order_relaxed), it->second};
  return it->second;
}

bool Enqueue(const std::shared_ptr<ThreadQueue>& q, Item item) {
  {
    std::lock_guard<std::mutex> lock(q->mu);
    if (q->closed) return false;
    q->items.push_back(std::move(item));
  }
  WakeOwner(q);
  return true;
}

void FinishSend(SendRecord& rec, bool delivered, LRESULT result) {
  rec.result = result;
  rec.delivered = delivered;
  if (rec.on_finish) rec.on_finish(delivered, result);
  // The sender may free rec once it sees done: keep its queue until woken.
  std::shared_ptr<ThreadQueue> sender = rec.sender;
  rec.done.store(true, std::memory_order_release);
  if (sender) WakeOwner(sender);
}

// The sender of the message whose handler runs on this thread.
thread_local DWORD t_handling_sender = 0;

LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool* found, DWORD sender = 0) {
  Window w = FindWindow(hwnd);
  if (found) *found = w.proc != nullptr;
  if (!w.proc) return 0;
  DWORD outer = t_handling_sender;
  t_handling_sender = sender;
  LRESULT r = (*w.proc)(hwnd, msg, wParam, lParam);
  t_handling_sender = outer;
  return r;
}

void HandleSend(const std::shared_ptr<SendRecord>& rec) {
  // Its caller in another process has stopped waiting: the handler must not
  // run for a send that was reported as failed.
  if (rec->give_up != Clock::time_point::max() && Clock::now() >= rec->give_up) {
    FinishSend(*rec, false, 0);
    return;
  }
  bool found = false;
  LRESULT result =
      CallProc(rec->msg.hwnd, rec->msg.message, rec->msg.wParam, rec->msg.lParam, &found, rec->msg.sender_pid);
  FinishSend(*rec, found, result);
}

bool Matches(const MSG& m, HWND hwnd, UINT min_msg, UINT max_msg) {
  if (hwnd != 0 && m.hwnd != hwnd) return false;
  if (min_msg == 0 && max_msg == 0) return true;
  return m.message >= min_msg && m.message <= max_msg;
}

// Hands every waiting send to its window (in queue order); true when any ran.
bool HandleAllSends(ThreadQueue& q) {
  bool any = false;
  while (true) {
    std::shared_ptr<SendRecord> rec;
    {
      std::lock_guard<std::mutex> lock(q.mu);
      auto it = std::find_if(q.items.begin(), q.items.end(), [](const Item& i) { return i.send != nullptr; });
      if (it == q.items.end()) return any;
      rec = it->send;
      q.items.erase(it);
    }
    HandleSend(rec);
    any = true;
  }
}

void RememberUndispatched(ThreadQueue& q, LPARAM ticket) {
  if (q.undispatched_ticket) win_payload::Discard(q.undispatched_ticket);
  q.undispatched_ticket = ticket;
}

// Takes the first posted message that matches, handling the sends met before
// it on the way. 1: found; 0: nothing; -1: a send was handled (scan again).
int TakePosted(ThreadQueue& q, MSG* out, HWND hwnd, UINT min_msg, UINT max_msg, bool remove) {
  std::shared_ptr<SendRecord> rec;
  bool found = false;
  LPARAM ticket = 0;
  {
    std::lock_guard<std::mutex> lock(q.mu);
    for (auto it = q.items.begin(); it != q.items.end(); ++it) {
      if (it->send) {
        rec = it->send;
        q.items.erase(it);
        break;
      }
      if (!Matches(it->msg, hwnd, min_msg, max_msg)) continue;
      *out = it->msg;
      found = true;
      if (remove) {
        ticket = it->has_payload ? it->msg.lParam : 0;
        q.items.erase(it);
      }
      break;
    }
  }
  if (found) {
    // Outside the lock: freeing the previous payload runs its destructor.
    if (remove) RememberUndispatched(q, ticket);
    return 1;
  }
  if (!rec) return 0;
  HandleSend(rec);
  return -1;
}

bool TakeQuit(ThreadQueue& q, MSG* out, UINT min_msg, UINT max_msg, bool remove) {
  bool in_range = (min_msg == 0 && max_msg == 0) || (WM_QUIT >= min_msg && WM_QUIT <= max_msg);
  {
    std::lock_guard<std::mutex> lock(q.mu);
    if (!q.quit || !in_range) return false;
    *out = MSG{0, WM_QUIT, static_cast<WPARAM>(q.quit_code), 0, NowMs()};
    if (!remove) return true;
    q.quit = false;
  }
  RememberUndispatched(q, 0);
  return true;
}

bool TakeTimer(ThreadQueue& q, MSG* out, HWND hwnd, UINT min_msg, UINT max_msg, bool remove) {
  bool in_range = (min_msg == 0 && max_msg == 0) || (WM_TIMER >= min_msg && WM_TIMER <= max_msg);
  if (!in_range || q.timers.empty()) return false;
  auto now = Clock::now();
  Timer* best = nullptr;
  for (Timer& t : q.timers) {
    if (hwnd != 0 && t.hwnd != hwnd) continue;
    if (t.due <= now && (!best || t.due < best->due)) best = &t;
  }
  if (!best) return false;
  *out = MSG{best->hwnd, WM_TIMER, best->id, 0, NowMs()};
  if (remove) {
    best->due = now + std::chrono::milliseconds(best->interval_ms);
    RememberUndispatched(q, 0);
  }
  return true;
}

int TimerDelayMs(const ThreadQueue& q) {
  if (q.timers.empty()) return -1;
  auto due = std::min_element(q.timers.begin(), q.timers.end(), [](const Timer& a, const Timer& b) {
               return a.due < b.due;
             })->due;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
  if (left <= 0) return 0;
  // Round up so that the wait does not end just before the timer is due.
  return static_cast<int>(std::min<long long>(left + 1, 1 << 30));
}

// Waits on the queue's descriptor and keeps what it found ready.
void WaitFd(ThreadQueue& q, int timeout_ms) {
  int fd = q.wake_fd.load();
  q.wake_seen = true;
  if (fd < 0) {
    poll(nullptr, 0, timeout_ms);
    return;
  }
  epoll_event events[16];
  int n = epoll_wait(fd, events, 16, timeout_ms);
  q.ready.clear();
  q.wake_seen = n < 0;
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 == kWakeTag)
      q.wake_seen = true;
    else
      q.ready.push_back(events[i].data.u64);
  }
  q.ready_known = n >= 0;
}

// Whether the queue has something to hand out without a wait.
bool HasWork(ThreadQueue& q) {
  {
    std::lock_guard<std::mutex> lock(q.mu);
    if (!q.items.empty() || q.quit) return true;
  }
  return TimerDelayMs(q) == 0;
}

// Reads the requests that arrived on the window-socket connections this
// thread serves: posts join the queue, sends wait in it for their turn.
void ServeConnections(ThreadQueue& q) {
  ++q.looks;
  if (q.connection_count.load(std::memory_order_relaxed) == 0) {
    q.ready_known = false;
    return;
  }
  std::vector<std::uint64_t> tags;
  if (q.ready_known) {
    tags.swap(q.ready);
  } else {
    epoll_event events[16];
    int n = epoll_wait(q.wake_fd.load(), events, 16, 0);
    for (int i = 0; i < n; ++i)
      if (events[i].data.u64 != kWakeTag) tags.push_back(events[i].data.u64);
  }
  q.ready_known = false;
  for (std::uint64_t tag : tags) win_remote::Serve(tag);
}

// Sleeps until the queue is woken or the next timer is due, through the
// thread's wait hook when it has one.
void WaitForWork(ThreadQueue& q) {
  int timeout = q.BoundWait(TimerDelayMs(q));
  struct Depth {
    int& depth;
    explicit Depth(int& d) : depth(d) { ++depth; }
    ~Depth() { --depth; }
  } inside(q.wait_depth);
  if (q.hook) {
    WaitHook hook = q.hook;  // the hook may replace itself
    q.ready_known = false;
    q.wake_seen = true;
    hook(q.wake_fd, timeout);
  } else {
    WaitFd(q, timeout);
  }
}

bool Retrieve(MSG* out, HWND hwnd, UINT min_msg, UINT max_msg, bool remove, bool wait) {
  ThreadQueue& q = CurrentQueue();
  for (bool waited = false;; waited = true) {
    // Drain before looking, so that a post after the look wakes the wait.
    q.DrainWake(waited && q.wake_seen);
    // A call that is about to wait learns of ready connections from the wait
    // itself; one with something to hand out looks at them first, so that a
    // busy queue does not keep another process's requests waiting.
    if (!wait || waited || HasWork(q)) ServeConnections(q);
    int r;
    while ((r = TakePosted(q, out, hwnd, min_msg, max_msg, remove)) < 0) {
    }
    if (r > 0) return true;
    if (TakeQuit(q, out, min_msg, max_msg, remove)) return true;
    if (TakeTimer(q, out, hwnd, min_msg, max_msg, remove)) return true;
    if (!wait) return false;
    WaitForWork(q);
  }
}

void RewakeIfPending(const std::shared_ptr<ThreadQueue>& q) {
  std::lock_guard<std::mutex> lock(q->mu);
  if (!q->items.empty() || q->quit) WakeOwner(q);
}

// A send to a window of another thread of this process.
// finished: whether the send was finished (its on_finish called); false
// when it could not be queued or was withdrawn.
bool SendToOtherThread(const Window& w, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT timeout_ms,
                       LRESULT* result, std::function<void(bool, LRESULT)> on_finish = nullptr,
                       bool* finished = nullptr) {
  auto me = CurrentQueuePtr();
  auto rec = std::make_shared<SendRecord>();
  rec->msg = MSG{hwnd, msg, wParam, lParam, NowMs(), 0};
  rec->sender = me;
  rec->on_finish = std::move(on_finish);
  if (finished) *finished = false;
  Item item;
  item.msg = rec->msg;
  item.send = rec;
  if (!Enqueue(w.queue, std::move(item))) return false;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (bool waited = false; !rec->done.load(std::memory_order_acquire); waited = true) {
    me->DrainWake(waited && me->wake_seen);
    if (waited) ServeConnections(*me);
    // Answer sends made to our own windows meanwhile, so that two threads
    // sending to each other do not wait for ever.
    HandleAllSends(*me);
    if (rec->done.load(std::memory_order_acquire)) break;
    int wait_ms = -1;
    if (timeout_ms != 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        // Withdraw the send if its handler has not started; a running handler
        // may be using memory of ours, so then we wait for it to end.
        bool withdrawn = false;
        {
          std::lock_guard<std::mutex> lock(w.queue->mu);
          auto& items = w.queue->items;
          auto it = std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.send == rec; });
          if (it != items.end()) {
            items.erase(it);
            withdrawn = true;
          }
        }
        if (withdrawn) {
          RewakeIfPending(me);
          return false;
        }
        left = 50;
      }
      wait_ms = static_cast<int>(left);
    }
    wait_ms = me->BoundWait(wait_ms);
    WaitFd(*me, wait_ms);
  }
  // The drains above may have taken a wake meant for a post to us.
  RewakeIfPending(me);
  if (result) *result = rec->result;
  if (finished) *finished = true;
  return rec->delivered;
}

BOOL SendLocal(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT timeout_ms, LRESULT* result) {
  Window w = FindWindow(hwnd);
  if (!w.proc) return FALSE;
  if (w.queue.get() == &CurrentQueue()) {
    DWORD outer = t_handling_sender;
    t_handling_sender = 0;
    LRESULT r = (*w.proc)(hwnd, msg, wParam, lParam);
    t_handling_sender = outer;
    if (result) *result = r;
    return TRUE;
  }
  return SendToOtherThread(w, hwnd, msg, wParam, lParam, timeout_ms, result) ? TRUE : FALSE;
}

// Drops the queued messages and pending sends of a destroyed window.
void DropQueuedFor(ThreadQueue& q, HWND hwnd) {
  std::vector<Item> dropped;
  {
    std::lock_guard<std::mutex> lock(q.mu);
    for (auto it = q.items.begin(); it != q.items.end();) {
      if (it->msg.hwnd == hwnd) {
        dropped.push_back(std::move(*it));
        it = q.items.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Item& it : dropped) {
    if (it.send)
      FinishSend(*it.send, false, 0);
    else if (it.has_payload)
      win_payload::Discard(it.msg.lParam);
  }
}

}  // namespace

namespace {

bool PostLocal(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool has_payload, DWORD sender) {
  Window w = FindWindow(hwnd);
  if (!w.queue || w.destroying) return false;
  Item item;
  item.msg = MSG{hwnd, msg, wParam, lParam, NowMs(), sender};
  item.has_payload = has_payload;
  return Enqueue(w.queue, std::move(item));
}

bool PostItem(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool has_payload) {
  if (hwnd == 0 || msg == WM_COPYDATA) return false;
  if (!IsLocalHandle(hwnd)) {
    // A record of ours means nothing in another process.
    if (has_payload) return false;
    return win_remote::Post(hwnd, msg, wParam, lParam);
  }
  return PostLocal(hwnd, msg, wParam, lParam, has_payload, 0);
}

// The queue of a thread of this process, while it lives.
std::shared_ptr<ThreadQueue> QueueOfThread(DWORD tid) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.queues.find(tid);
  return it == reg.queues.end() ? nullptr : it->second.lock();
}

// Gives the connections of a thread that no longer has windows back to the
// window socket: no message can reach the thread's loop any more.
void OrphanConnections(ThreadQueue& q) {
  std::vector<std::uint64_t> connections;
  {
    std::lock_guard<std::mutex> lock(q.mu);
    connections.swap(q.connections);
    q.connection_count = 0;
  }
  for (std::uint64_t tag : connections) win_remote::Orphan(tag, q.tid, q.wake_fd.load());
}

bool PostThreadItem(DWORD thread_id, UINT msg, WPARAM wParam, LPARAM lParam, bool has_payload) {
  std::shared_ptr<ThreadQueue> q = QueueOfThread(thread_id);
  if (!q) return false;
  Item item;
  item.msg = MSG{0, msg, wParam, lParam, NowMs()};
  item.has_payload = has_payload;
  return Enqueue(q, std::move(item));
}

}  // namespace

namespace win_payload {
bool PostOwned(HWND hwnd, UINT msg, WPARAM wParam, LPARAM ticket) { return PostItem(hwnd, msg, wParam, ticket, true); }
bool PostThreadOwned(DWORD thread_id, UINT msg, WPARAM wParam, LPARAM ticket) {
  return PostThreadItem(thread_id, msg, wParam, ticket, true);
}
}  // namespace win_payload

namespace win_queue {
int WakeFd() { return CurrentQueue().wake_fd; }
int BoundWait(int timeout_ms) { return CurrentQueue().BoundWait(timeout_ms); }
void AnswerSends() {
  ThreadQueue& q = CurrentQueue();
  q.DrainWake(true);
  ServeConnections(q);
  HandleAllSends(q);
}
void Rewake() { RewakeIfPending(CurrentQueuePtr()); }

bool HasWindows() { return t_holder.q && t_holder.q->windows > 0; }

void HoldWakes() { ++t_hold_wakes; }

void ReleaseWakes() {
  if (--t_hold_wakes > 0) return;
  std::vector<std::shared_ptr<ThreadQueue>> held;
  held.swap(t_held_wakes);
  for (const auto& q : held) q->Wake();
}

bool PostFrom(DWORD sender, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (hwnd == 0 || msg == WM_COPYDATA || !IsLocalHandle(hwnd)) return false;
  return PostLocal(hwnd, msg, wParam, lParam, false, sender);
}

bool QueueSend(DWORD sender, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, Clock::time_point give_up,
               std::shared_ptr<void> keep, std::function<void(bool delivered, LRESULT result)> reply) {
  Window w = FindWindow(hwnd);
  if (!w.queue || w.destroying) return false;
  auto rec = std::make_shared<SendRecord>();
  rec->msg = MSG{hwnd, msg, wParam, lParam, NowMs(), sender};
  rec->on_finish = std::move(reply);
  rec->keep = std::move(keep);
  rec->give_up = give_up;
  Item item;
  item.msg = rec->msg;
  item.send = rec;
  return Enqueue(w.queue, std::move(item));
}

DWORD OwnerThread(HWND hwnd) {
  Window w = FindWindow(hwnd);
  return w.queue && !w.destroying ? w.queue->tid : 0;
}

bool Watch(DWORD tid, int fd, std::uint64_t tag) {
  std::shared_ptr<ThreadQueue> q = QueueOfThread(tid);
  if (!q) return false;
  std::lock_guard<std::mutex> lock(q->mu);
  int ep = q->wake_fd.load();
  if (q->closed || ep < 0 || q->windows == 0) return false;
  epoll_event e{};
  e.events = EPOLLIN | EPOLLRDHUP;
  e.data.u64 = tag;
  if (epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e) != 0) return false;
  q->connections.push_back(tag);
  ++q->connection_count;
  return true;
}

bool Unwatch(DWORD tid, int fd, std::uint64_t tag) {
  std::shared_ptr<ThreadQueue> q = QueueOfThread(tid);
  if (!q) return false;
  std::lock_guard<std::mutex> lock(q->mu);
  auto it = std::find(q->connections.begin(), q->connections.end(), tag);
  if (it == q->connections.end()) return false;
  epoll_ctl(q->wake_fd.load(), EPOLL_CTL_DEL, fd, nullptr);
  q->connections.erase(it);
  --q->connection_count;
  return true;
}

std::uint64_t Looks(DWORD tid) {
  std::shared_ptr<ThreadQueue> q = QueueOfThread(tid);
  return q ? q->looks.load() : 0;
}
}  // namespace win_queue

HWND CreateMessageWindow(WNDPROC proc) {
  if (!proc) return 0;
  auto q = CurrentQueuePtr();
  HWND hwnd;
  {
    Registry& reg = Reg();
    std::lock_guard<std::mutex> lock(reg.mu);
    std::uint32_t serial = reg.next_serial++;
    if (reg.next_serial == 0) reg.next_serial = 1;
    reg.windows[serial] = Window{std::make_shared<const WNDPROC>(std::move(proc)), q, false};
    ++reg.generation;
    ++q->windows;
    hwnd = (static_cast<HWND>(OwnPid()) << 32) | serial;
  }
  // Windows must be reachable from other processes by their handle; a process
  // that cannot listen still works within itself.
  StartWindowListener();
  return hwnd;
}

WNDPROC SetWindowProc(HWND hwnd, WNDPROC proc) {
  if (!IsLocalHandle(hwnd) || !proc) return nullptr;
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.windows.find(Serial(hwnd));
  if (it == reg.windows.end()) return nullptr;
  WNDPROC old = *it->second.proc;
  it->second.proc = std::make_shared<const WNDPROC>(std::move(proc));
  ++reg.generation;
  return old;
}

BOOL DestroyWindow(HWND hwnd) {
  Window w = FindWindow(hwnd);
  if (!w.queue || w.queue.get() != &CurrentQueue() || w.destroying) return FALSE;
  {
    Registry& reg = Reg();
    std::lock_guard<std::mutex> lock(reg.mu);
    reg.windows[Serial(hwnd)].destroying = true;
    ++reg.generation;
  }
  (*w.proc)(hwnd, WM_DESTROY, 0, 0);
  {
    Registry& reg = Reg();
    std::lock_guard<std::mutex> lock(reg.mu);
    reg.windows.erase(Serial(hwnd));
    ++reg.generation;
    --w.queue->windows;
    if (t_lookup.hwnd == hwnd) t_lookup = {};
  }
  ThreadQueue& q = *w.queue;
  if (q.windows == 0) OrphanConnections(q);
  q.timers.erase(std::remove_if(q.timers.begin(), q.timers.end(), [&](const Timer& t) { return t.hwnd == hwnd; }),
                 q.timers.end());
  DropQueuedFor(q, hwnd);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  if (hwnd == 0) return FALSE;
  if (!IsLocalHandle(hwnd)) return win_remote::IsWindow(hwnd) ? TRUE : FALSE;
  return FindWindow(hwnd).queue ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* pid) {
  if (pid) *pid = HandleProcessId(hwnd);
  Window w = FindWindow(hwnd);
  return w.queue ? w.queue->tid : 0;
}

DWORD GetCurrentThreadId() {
  if (t_own_tid == 0) {
    OwnPid();  // sets up the reset in a forked child
    t_own_tid = static_cast<DWORD>(gettid());
  }
  return t_own_tid;
}
DWORD GetCurrentProcessId() { return OwnPid(); }
DWORD HandleProcessId(HWND hwnd) { return static_cast<DWORD>(hwnd >> 32); }

DWORD GetMessageSenderProcessId() { return t_handling_sender; }

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
  if (msg == WM_CLOSE) DestroyWindow(hwnd);
  return 0;
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return PostItem(hwnd, msg, wParam, lParam, false) ? TRUE : FALSE;
}

BOOL PostThreadMessage(DWORD thread_id, UINT msg, WPARAM wParam, LPARAM lParam) {
  return PostThreadItem(thread_id, msg, wParam, lParam, false) ? TRUE : FALSE;
}

BOOL SendMessageTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT, UINT timeout_ms, DWORD_PTR* result) {
  if (hwnd == 0) return FALSE;
  LRESULT r = 0;
  BOOL ok;
  if (IsLocalHandle(hwnd)) {
    ok = SendLocal(hwnd, msg, wParam, lParam, timeout_ms, &r);
  } else {
    const COPYDATASTRUCT* cds = msg == WM_COPYDATA ? reinterpret_cast<const COPYDATASTRUCT*>(lParam) : nullptr;
    if (msg == WM_COPYDATA && !cds) return FALSE;
    ok = win_remote::Send(hwnd, msg, wParam, lParam, cds, timeout_ms ? timeout_ms : kRemoteSendTimeoutMs, &r) ? TRUE
                                                                                                              : FALSE;
  }
  if (ok && result) *result = static_cast<DWORD_PTR>(r);
  return ok;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR r = 0;
  UINT timeout = IsLocalHandle(hwnd) ? 0 : kRemoteSendTimeoutMs;
  if (!SendMessageTimeout(hwnd, msg, wParam, lParam, SMTO_NORMAL, timeout, &r)) return 0;
  return static_cast<LRESULT>(r);
}

BOOL GetMessage(MSG* msg, HWND hwnd, UINT min_msg, UINT max_msg) {
  if (!msg) return -1;
  Retrieve(msg, hwnd, min_msg, max_msg, true, true);
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT min_msg, UINT max_msg, UINT remove) {
  if (!msg) return FALSE;
  return Retrieve(msg, hwnd, min_msg, max_msg, (remove & PM_REMOVE) != 0, false) ? TRUE : FALSE;
}

BOOL WaitMessage() {
  ThreadQueue& q = CurrentQueue();
  {
    std::lock_guard<std::mutex> lock(q.mu);
    if (!q.items.empty() || q.quit) return TRUE;
  }
  if (TimerDelayMs(q) == 0) return TRUE;
  WaitForWork(q);
  // The caller looks at the queue next; a wake left in the descriptor would
  // end every later wait at once.
  q.DrainWake(q.wake_seen);
  ServeConnections(q);
  return TRUE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg) return 0;
  ThreadQueue& q = CurrentQueue();
  // This message's payload now belongs to this dispatch (a nested loop inside
  // the handler must not free it).
  LPARAM ticket = 0;
  if (q.undispatched_ticket != 0 && q.undispatched_ticket == msg->lParam) {
    ticket = q.undispatched_ticket;
    q.undispatched_ticket = 0;
  }
  LRESULT result = 0;
  if (msg->message == WM_TIMER) {
    auto it = std::find_if(q.timers.begin(), q.timers.end(),
                           [&](const Timer& t) { return t.hwnd == msg->hwnd && t.id == msg->wParam; });
    if (it != q.timers.end() && it->proc) {
      TIMERPROC proc = it->proc;  // the procedure may kill its own timer
      proc(msg->hwnd, WM_TIMER, msg->wParam, NowMs());
    } else if (msg->hwnd != 0) {
      result = CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam, nullptr, msg->sender_pid);
    }
  } else if (msg->hwnd != 0) {
    result = CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam, nullptr, msg->sender_pid);
  }
  if (ticket) win_payload::Discard(ticket);
  return result;
}

void PostQuitMessage(int exit_code) {
  ThreadQueue& q = CurrentQueue();
  {
    std::lock_guard<std::mutex> lock(q.mu);
    q.quit = true;
    q.quit_code = exit_code;
  }
  WakeSelf(q);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms, TIMERPROC proc) {
  ThreadQueue& q = CurrentQueue();
  if (hwnd != 0) {
    Window w = FindWindow(hwnd);
    if (!w.queue || w.queue.get() != &q) return 0;
  }
  elapse_ms = std::max<UINT>(elapse_ms, 10);
  auto due = Clock::now() + std::chrono::milliseconds(elapse_ms);
  auto it =
      std::find_if(q.timers.begin(), q.timers.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it != q.timers.end()) {
    it->interval_ms = elapse_ms;
    it->due = due;
    it->proc = std::move(proc);
  } else {
    if (hwnd == 0) id = ++q.next_thread_timer_id;
    q.timers.push_back(Timer{hwnd, id, elapse_ms, due, std::move(proc)});
  }
  WakeSelf(q);  // a wait hook must learn the new delay
  return id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  ThreadQueue& q = CurrentQueue();
  auto it =
      std::find_if(q.timers.begin(), q.timers.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == q.timers.end()) return FALSE;
  q.timers.erase(it);
  return TRUE;
}

void SetThreadWaitHook(WaitHook hook) { CurrentQueue().hook = std::move(hook); }

WaitHook GetThreadWaitHook() { return CurrentQueue().hook; }

int GetThreadWakeFd() { return CurrentQueue().wake_fd; }

int GetNextTimerDelayMs() { return TimerDelayMs(CurrentQueue()); }
