// Typed posts: a heap record handed to a window with a message.
//
// The sender gives up the record with the post. When the post fails (handle 0,
// a window that is gone, another process) the record is freed at once; when
// the window is destroyed with the message still queued, it is freed then; when
// the handler does not take it, DispatchMessage frees it after the handler.
// lParam of such a message is an opaque ticket, not the record's address:
// the handler gets the record with TakePayload<T>(lParam).
#pragma once

#include <cstddef>
#include <memory>
#include <typeindex>
#include <typeinfo>

#include "platform/win/window.h"

namespace win_payload {
using Deleter = void (*)(void*);
// Registers a record and returns its ticket (never 0).
LPARAM Box(void* record, Deleter deleter, std::type_index type);
// Gives up the record of a ticket when its type matches; nullptr otherwise
// (unknown ticket, already taken, other type).
void* Unbox(LPARAM ticket, std::type_index type);
// Frees a ticket and its record when still there (used when a message dies).
void Discard(LPARAM ticket);
// True while the ticket is registered and its record not yet taken.
bool IsLive(LPARAM ticket);
// Number of registered tickets (for leak checks in tests).
std::size_t LiveCount();
// Posts that mark the queued message as carrying a ticket, so that the queue
// frees it when the message dies undelivered.
bool PostOwned(HWND hwnd, UINT msg, WPARAM wParam, LPARAM ticket);
bool PostThreadOwned(DWORD thread_id, UINT msg, WPARAM wParam, LPARAM ticket);
}  // namespace win_payload

template <class T>
BOOL PostPayload(HWND hwnd, UINT msg, WPARAM wParam, std::unique_ptr<T> record) {
  if (!record) return PostMessage(hwnd, msg, wParam, 0);
  LPARAM ticket = win_payload::Box(
      record.release(), [](void* p) { delete static_cast<T*>(p); }, typeid(T));
  if (win_payload::PostOwned(hwnd, msg, wParam, ticket)) return TRUE;
  win_payload::Discard(ticket);
  return FALSE;
}

template <class T>
BOOL PostThreadPayload(DWORD thread_id, UINT msg, WPARAM wParam, std::unique_ptr<T> record) {
  if (!record) return PostThreadMessage(thread_id, msg, wParam, 0);
  LPARAM ticket = win_payload::Box(
      record.release(), [](void* p) { delete static_cast<T*>(p); }, typeid(T));
  if (win_payload::PostThreadOwned(thread_id, msg, wParam, ticket)) return TRUE;
  win_payload::Discard(ticket);
  return FALSE;
}

// The record posted with lParam, or nullptr when lParam carries none of type T
// (so a handler can check for null as its design asks).
template <class T>
std::unique_ptr<T> TakePayload(LPARAM lParam) {
  return std::unique_ptr<T>(static_cast<T*>(win_payload::Unbox(lParam, typeid(T))));
}
