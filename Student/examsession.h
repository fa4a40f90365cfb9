// The windows of the exam session that the main window opens modally: the
// device test, the exam window and the score review. Each returns its end
// code. Until the session is built they show a plain "not available" box.
#pragma once

#include <functional>

#include "Student/sessionstate.h"
#include "platform/ui/ui.h"

struct ExamSessionWindows {
  std::function<UINT(CPaintManagerUI& owner, StudentSession& session)> runDeviceTest;
  std::function<UINT(CPaintManagerUI& owner, StudentSession& session)> runExam;
  std::function<UINT(CPaintManagerUI& owner, StudentSession& session)> runConsult;
};

ExamSessionWindows& TheExamSessionWindows();

// The open device-test or exam window, which the main window's close orders
// (logged out, exam ended, closed by the console) go to; 0 when neither is open.
HWND OpenSessionWindow();
