/*
 * Runs each clock as a Win32 window timer whose id is the enum's own value, so Start, Stop and
 * TickOf agree on it.
 */
#include "teacher/examroom/examroomclocks.h"

UINT ExamRoomClocks::PeriodMs(Clock c) { return c == Clock::kStudentPing ? 5000 : 1000; }

void ExamRoomClocks::Start(Clock c) {
  ::KillTimer(hwnd_, static_cast<UINT_PTR>(c));
  ::SetTimer(hwnd_, static_cast<UINT_PTR>(c), PeriodMs(c));
}

void ExamRoomClocks::Stop(Clock c) { ::KillTimer(hwnd_, static_cast<UINT_PTR>(c)); }

std::optional<ExamRoomClocks::Clock> ExamRoomClocks::TickOf(UINT_PTR timerId) {
  // A new clock must be added here too, or its ticks go unrecognised.
  for (Clock c : {Clock::kStudentPing, Clock::kExamList, Clock::kCountdown, Clock::kTraining}) {
    if (static_cast<UINT_PTR>(c) == timerId) return c;
  }
  return std::nullopt;
}
