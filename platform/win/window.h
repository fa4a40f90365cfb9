// Window handles, per-thread message queues, timers and the message loop.
//
// The calls carry their Windows names so that code written against them reads
// the same as its design, but the rules are ours:
//  - A window belongs to the thread that created it; its procedure, its timers
//    and every message to it run on that thread, in the order they were posted.
//  - Any thread may post. A send from the owning thread is a direct call; from
//    another thread it waits for the reply (and meanwhile answers sends made to
//    its own windows, so two threads sending to each other cannot deadlock).
//  - A handle names its process (process id in the high 32 bits, a serial in the
//    low 32 bits), so a handle received as decimal text from another process can
//    be posted to and sent to. Such calls go over a local socket that every
//    process with windows listens on (see remote.h); the window's own thread
//    reads them while it waits for its queue.
//  - Retrieval order on a thread: sent messages, then posted messages in order,
//    then WM_QUIT, then due timers.
#pragma once

#include <cstdint>
#include <functional>

using HWND = std::uint64_t;
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using DWORD = std::uint32_t;
using BOOL = int;

#ifndef FALSE
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE 1
#endif

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

constexpr UINT SMTO_NORMAL = 0x0000;
constexpr UINT SMTO_BLOCK = 0x0001;
constexpr UINT SMTO_ABORTIFHUNG = 0x0002;

// Time-out of SendMessage to a window of another process, in milliseconds.
constexpr UINT kRemoteSendTimeoutMs = 5000;

struct MSG {
  HWND hwnd = 0;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;        // milliseconds of the monotonic clock when queued
  DWORD sender_pid = 0;  // the process that posted or sent it; 0 for this one
};

// WM_COPYDATA: lParam is the address of this record. Across processes the bytes
// at lpData are copied; the receiver's lpData is valid only during the call.
struct COPYDATASTRUCT {
  ULONG_PTR dwData = 0;
  DWORD cbData = 0;
  void* lpData = nullptr;
};

using WNDPROC = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;
// Called with (window, WM_TIMER, timer id, milliseconds of the monotonic clock).
using TIMERPROC = std::function<void(HWND, UINT, UINT_PTR, DWORD)>;

// ---- Windows ---------------------------------------------------------------

// Creates a hidden, message-only window owned by the calling thread. Returns 0
// when proc is empty. The window toolkit creates its real windows through this
// call as well and then paints them itself.
HWND CreateMessageWindow(WNDPROC proc);
// Replaces the procedure of a window of this process; returns the old one.
WNDPROC SetWindowProc(HWND hwnd, WNDPROC proc);
// Only the owning thread may destroy a window. Sends WM_DESTROY, then drops the
// window's timers and its queued messages (freeing their payloads).
BOOL DestroyWindow(HWND hwnd);
// True for a live window of this process, or of another process that answers.
BOOL IsWindow(HWND hwnd);
// Owning thread id of a window of this process (0 when none); *pid gets the
// process id encoded in the handle.
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* pid);
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
// The process id a handle names (without asking whether the window lives).
DWORD HandleProcessId(HWND hwnd);
// While a message is being handled: the id of the process that posted or sent
// it, when it came from another process over the window socket (the socket
// tells the peer's id, so it cannot be forged); 0 for a message of this process.
DWORD GetMessageSenderProcessId();
// Default handling: WM_CLOSE destroys the window; everything else answers 0.
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// ---- Messages ----------------------------------------------------------------

// FALSE for handle 0, a window that is gone, or a process that does not answer.
// A WM_COPYDATA cannot be posted (it must be sent).
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Posts a message with no window to a thread that has a queue (hwnd 0 in MSG).
BOOL PostThreadMessage(DWORD thread_id, UINT msg, WPARAM wParam, LPARAM lParam);
// 0 when the window is gone. To another process: waits kRemoteSendTimeoutMs.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// TRUE when the handler ran and answered within timeout_ms (0 = no limit in
// this process); its answer goes to *result when given. flags are accepted for
// compatibility and ignored.
BOOL SendMessageTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout_ms,
                        DWORD_PTR* result);

// Waits for the next message of this thread (filtered by window and message
// range when given; 0, 0, 0 takes everything). Returns 0 for WM_QUIT, else 1.
BOOL GetMessage(MSG* msg, HWND hwnd, UINT min_msg, UINT max_msg);
// Like GetMessage without waiting; FALSE when nothing is ready.
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT min_msg, UINT max_msg, UINT remove);
// Blocks until a message may be ready for this thread.
BOOL WaitMessage();
// Present for the shape of a message loop; there is nothing to translate.
BOOL TranslateMessage(const MSG* msg);
// Calls the procedure of msg->hwnd (or the timer procedure of a WM_TIMER that
// has one). A payload posted with PostPayload that the handler did not take is
// freed when this returns.
LRESULT DispatchMessage(const MSG* msg);
// GetMessage of this thread returns 0 once the posted messages before it are
// delivered.
void PostQuitMessage(int exit_code);

// ---- Timers ----------------------------------------------------------------

// Starts or restarts timer id of a window of this thread. With a procedure the
// WM_TIMER is handed to it, else to the window. hwnd 0 makes a thread timer and
// returns a new id. Returns the id, 0 on failure (a window of another thread).
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms, TIMERPROC proc = nullptr);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// ---- Driving another event loop while the queue is empty -------------------
//
// A GUI back end that has its own main loop (the GTK back end runs the GLib main
// context) installs a wait hook on its UI thread. Whenever GetMessage,
// WaitMessage or a send in progress has nothing to do, it calls
//     hook(wake_fd, timeout_ms)
// instead of sleeping in poll(). The hook runs the other loop until wake_fd is
// readable (something was posted, sent, a timer was set, the quit flag was
// raised, or a message from another process arrived for one of the thread's
// windows) or timeout_ms has passed (the delay until this thread's next timer;
// -1 = none), and then returns; returning earlier is allowed, the queue simply
// calls it again. A queue made while the process was out of descriptors has
// no wake_fd (-1) until one can be made: timeout_ms is then a short slice.
// The hook must not read wake_fd: the queue drains it itself.
// Re-entrancy: the hook may dispatch toolkit callbacks that post or send.
using WaitHook = std::function<void(int wake_fd, int timeout_ms)>;
void SetThreadWaitHook(WaitHook hook);  // empty hook restores plain poll()
// The calling thread's hook (empty when it has none), so that a caller can
// wrap it.
WaitHook GetThreadWaitHook();
// The calling thread's queue wake descriptor (the queue is created on demand);
// -1 while none could be made.
// What the thread posts to itself makes it readable only while the thread is
// inside a wait (its hook): outside one, the thread looks at its queue before
// it waits again, and no wake-up is written.
int GetThreadWakeFd();
// Milliseconds until the calling thread's next timer is due: -1 when it has
// none, 0 when one is due now.
int GetNextTimerDelayMs();
