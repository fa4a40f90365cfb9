// The exam room's clocks: four timers of the exam-room window, each with its
// fixed period. The clocks only tick; what a tick does (the students whose
// pong stopped, the exam list's clocks, the entered exam's countdown, the
// training clock) is the window's, which knows the controls.
//
// Threads: everything runs on the UI thread. A tick arrives as WM_TIMER at
// the window's HandleMessage, which asks TickOf which clock it was; a clock
// is started and stopped only from the window's handlers.
#pragma once

#include <optional>

#include "platform/win/window.h"

class ExamRoomClocks {
 public:
  enum class Clock : UINT_PTR {
    kStudentPing = 1000,  // every 5 s, from the window's start to its end
    kExamList = 1001,     // every second while the exam list shows clocks
    kCountdown = 1002,    // every second from a content reply until the list shows again
    kTraining = 1003,     // every second while a training or restored session runs
  };

  explicit ExamRoomClocks(const HWND& hwnd) : hwnd_(hwnd) {}

  // Starts the clock with its period; a clock that runs starts over.
  void Start(Clock c);
  void Stop(Clock c);
  // The clock a WM_TIMER of the window belongs to; none for another timer.
  static std::optional<Clock> TickOf(UINT_PTR timerId);
  static UINT PeriodMs(Clock c);

 private:
  // The window's handle, which exists only once the window is made.
  const HWND& hwnd_;
};
