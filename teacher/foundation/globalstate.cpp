/*
 * Holds the window handles and the exam and teacher records, and resets them one after another,
 * not as one atomic step.
 */
#include "teacher/foundation/globalstate.h"

std::atomic<HWND> g_hMainWnd{0};
std::atomic<HWND> g_hListWnd{0};
std::atomic<HWND> g_hCefWnd{0};
std::atomic<HWND> g_hConsultWnd{0};
std::atomic<HWND> g_hLoginSituationWnd{0};
std::atomic<HWND> g_hPlaceWnd{0};
std::atomic<HWND> g_hLoadingWnd{0};

// Built on the first call, which C++ makes thread-safe, so the field names in the header can hold
// this function's address before the record exists.
ExamSession& SharedExam() {
  static ExamSession session;
  return session;
}

TeacherSession& SharedTeacher() {
  static TeacherSession session;
  return session;
}

namespace {

void ResetWindowHandles() {
  g_hMainWnd = 0;
  g_hListWnd = 0;
  g_hCefWnd = 0;
  g_hConsultWnd = 0;
  g_hLoginSituationWnd = 0;
  g_hPlaceWnd = 0;
  g_hLoadingWnd = 0;
}

}  // namespace

void ResetGlobalState() {
  SharedExam().Reset();
  SharedTeacher().Reset();
  ResetWindowHandles();
}

void FreeGlobalState() { ResetGlobalState(); }
