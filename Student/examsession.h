// The windows of the exam session that the main window opens modally: the
// device test, the exam window and the score review. Each returns its end
// code. Until the session is built they show a plain "not available" box.
#pragma once

#include <functional>

#include "platform/ui/ui.h"

struct ExamSessionWindows {
  std::function<UINT(CPaintManagerUI& owner)> runDeviceTest;
  std::function<UINT(CPaintManagerUI& owner)> runExam;
  std::function<UINT(CPaintManagerUI& owner)> runConsult;
  // Places a window that has just opened in front (set by the main window,
  // which arranges it with itself and hands it the lock-down).
  std::function<void(HWND front)> placeFront;
};

ExamSessionWindows& TheExamSessionWindows();

// Places a session window before its modal run: in front, as the main
// window arranges it, or centred when there is no main window.
void PlaceSessionWindow(CWindowWnd& window);

// The open device-test or exam window, which the main window's close orders
// (logged out, exam ended, closed by the console) go to; 0 when neither is open.
HWND OpenSessionWindow();
