// The local socket over which other processes of the same user post and send
// to this process's windows. Started by the first CreateMessageWindow; a
// process without windows never listens. Socket: <UserRuntimeBase()>/vudaze-win/<pid>.sock,
// mode 0600, and every peer's user id is checked (SO_PEERCRED).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Path of the socket of a process id.
std::string WindowSocketPath(unsigned pid);
// Starts listening when not yet done; true when listening.
bool StartWindowListener();

struct COPYDATASTRUCT;

// Calls to a window of another process, used by PostMessage, SendMessage and
// IsWindow for a foreign handle. False when the process cannot be reached or
// the window is gone there.
namespace win_remote {
bool Post(std::uint64_t hwnd, unsigned msg, std::uintptr_t wParam, std::intptr_t lParam);
// For WM_COPYDATA, cds gives the bytes to copy (lParam is then ignored).
bool Send(std::uint64_t hwnd, unsigned msg, std::uintptr_t wParam, std::intptr_t lParam, const COPYDATASTRUCT* cds,
          unsigned timeout_ms, std::intptr_t* result);
bool IsWindow(std::uint64_t hwnd);
}  // namespace win_remote

// The window socket's side of a connection that a thread serves itself. A
// connection is read by one thread at a time: first the socket's own thread,
// then, once a request for a window came, the thread that owns that window,
// which waits for it in the same wait as for its queue. That thread reads a
// post and answers it before it handles it, and answers a send when the
// window's procedure returned, so a message from another process wakes the
// window's thread and no other. A connection that waits in a busy thread is
// taken back by the socket's thread when its caller asks for it (the caller
// does so when its answer is late).
namespace win_remote {
// Called by the thread that watches the connection tagged tag when it is
// readable.
void Serve(std::uint64_t tag);
// The thread that served the connection has no windows left or is ending:
// the connection leaves its epoll descriptor (-1: none) and the socket's
// thread serves it.
void Orphan(std::uint64_t tag, unsigned thread_id, int epoll_fd);
}  // namespace win_remote

// What the window socket needs of the queues (window.cpp).
namespace win_queue {
int WakeFd();  // -1 while none could be made
// The longest a wait of this thread may last before it looks at its queue
// again: timeout_ms (-1: none), or a short slice while it has no wake
// descriptor.
int BoundWait(int timeout_ms);
// Drains the wake descriptor, serves this thread's connections and answers
// the sends waiting for this thread's windows.
void AnswerSends();
// Whether windows belong to this thread: only then can sends reach it.
bool HasWindows();
// Marks the queue for another look when it holds something (after a drain).
void Rewake();
// While held (calls nest), posts made by this thread are queued at once but
// the threads they go to are woken only by ReleaseWakes: the window socket
// answers its poster first and then wakes the window's thread.
void HoldWakes();
void ReleaseWakes();
// A post from process sender to a window of this process.
bool PostFrom(unsigned sender, std::uint64_t hwnd, unsigned msg, std::uintptr_t wParam, std::intptr_t lParam);
// Queues a send from process sender to a window of this process and returns
// at once (false when the window is gone). reply gets the answer exactly
// once, from the thread that finishes the send: the window's, when its
// procedure returned, or when the window or its thread ends first. A send
// still queued at give_up is answered as not delivered without running the
// procedure. keep holds what lParam points into.
bool QueueSend(unsigned sender, std::uint64_t hwnd, unsigned msg, std::uintptr_t wParam, std::intptr_t lParam,
               std::chrono::steady_clock::time_point give_up, std::shared_ptr<void> keep,
               std::function<void(bool delivered, std::intptr_t result)> reply);
// The thread that owns a live window of this process; 0 when none.
unsigned OwnerThread(std::uint64_t hwnd);
// Adds fd, tagged tag, to what thread tid waits on; false when the thread
// has no windows or has ended.
bool Watch(unsigned tid, int fd, std::uint64_t tag);
// Takes fd out of what thread tid waits on; false when it was not there.
bool Unwatch(unsigned tid, int fd, std::uint64_t tag);
// How often thread tid has looked at its connections.
std::uint64_t Looks(unsigned tid);
}  // namespace win_queue
