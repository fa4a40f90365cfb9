// The local socket over which other processes of the same user post and send
// to this process's windows. Started by the first CreateMessageWindow; a
// process without windows never listens. Socket: <UserRuntimeBase()>/vudaze-win/<pid>.sock,
// mode 0600, and every peer's user id is checked (SO_PEERCRED).
#pragma once

#include <cstdint>
#include <functional>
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
bool Send(std::uint64_t hwnd, unsigned msg, std::uintptr_t wParam, std::intptr_t lParam,
          const COPYDATASTRUCT* cds, unsigned timeout_ms, std::intptr_t* result);
bool IsWindow(std::uint64_t hwnd);
}  // namespace win_remote

// What the remote calls need of this thread's queue (window.cpp): while a
// call waits for its answer, sends made to this thread's windows are
// answered, so that two processes sending to each other do not wait for ever.
namespace win_queue {
int WakeFd();  // -1 while none could be made
// The longest a wait of this thread may last before it looks at its queue
// again: timeout_ms (-1: none), or a short slice while it has no wake
// descriptor.
int BoundWait(int timeout_ms);
void AnswerSends();  // drains the wake descriptor
// Whether windows belong to this thread: only then can sends reach it.
bool HasWindows();
// Marks the queue for another look when it holds something (after a drain).
void Rewake();
// The process on whose behalf this thread posts and sends from now on (the
// peer of the window socket being served); 0 for this process.
void SetRemoteSender(unsigned pid);
// While held (calls nest), posts made by this thread are queued at once but
// the threads they go to are woken only by ReleaseWakes: the window socket
// answers its poster first and then wakes the window's thread.
void HoldWakes();
void ReleaseWakes();
// A send to a window of this process whose answer, and whether it was
// delivered, go to reply exactly once: from the thread that finishes the send
// (the window's, as soon as its procedure returned) or, when the send cannot
// be made or is withdrawn after timeout_ms, from this thread. Returns once the
// procedure is done with the message.
void SendWithReply(std::uint64_t hwnd, unsigned msg, std::uintptr_t wParam, std::intptr_t lParam,
                   unsigned timeout_ms, std::function<void(bool delivered, std::intptr_t result)> reply);
}  // namespace win_queue
