#include "platform/win/window.h"
// Placeholder bodies; the message queue follows.
HWND CreateMessageWindow(WNDPROC) { return 0; }
WNDPROC SetWindowProc(HWND, WNDPROC) { return nullptr; }
BOOL DestroyWindow(HWND) { return FALSE; }
BOOL IsWindow(HWND) { return FALSE; }
DWORD GetWindowThreadProcessId(HWND, DWORD*) { return 0; }
DWORD GetCurrentThreadId() { return 0; }
DWORD GetCurrentProcessId() { return 0; }
DWORD HandleProcessId(HWND h) { return static_cast<DWORD>(h >> 32); }
LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM) { return 0; }
BOOL PostMessage(HWND, UINT, WPARAM, LPARAM) { return FALSE; }
BOOL PostThreadMessage(DWORD, UINT, WPARAM, LPARAM) { return FALSE; }
LRESULT SendMessage(HWND, UINT, WPARAM, LPARAM) { return 0; }
BOOL SendMessageTimeout(HWND, UINT, WPARAM, LPARAM, UINT, UINT, DWORD_PTR*) { return FALSE; }
BOOL GetMessage(MSG*, HWND, UINT, UINT) { return 0; }
BOOL PeekMessage(MSG*, HWND, UINT, UINT, UINT) { return FALSE; }
BOOL WaitMessage() { return FALSE; }
BOOL TranslateMessage(const MSG*) { return FALSE; }
LRESULT DispatchMessage(const MSG*) { return 0; }
void PostQuitMessage(int) {}
UINT_PTR SetTimer(HWND, UINT_PTR, UINT, TIMERPROC) { return 0; }
BOOL KillTimer(HWND, UINT_PTR) { return FALSE; }
void SetThreadWaitHook(WaitHook) {}
int GetThreadWakeFd() { return -1; }
int GetNextTimerDelayMs() { return -1; }
