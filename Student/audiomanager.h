// Playback of the student client's sound files and the timing of everything
// that lasts: while a file plays, or while a pure countdown runs, one task
// thread posts progress messages (wParam the whole seconds left, lParam the
// percent done) to the window that asked, and (0, 100) once the time is up.
// A new task silently ends the one before; only one file plays at a time.
//
// Threads: StartPlay, RunTask and EndPlay on the UI thread (they hold the
// player); the task thread only takes tasks from the queue and posts.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win/window.h"

struct AudioTask {
  std::string filePath;  // empty for a pure countdown
  HWND hWnd = 0;         // receiver of the progress messages
  UINT msg = 0;
  int32_t remainSec = 0;
  int32_t percent = 0;
  int32_t elapsedMs = 0;
  int32_t durationMs = 0;  // 0: never reported
  int32_t tickMs = 0;      // below 1: 50 ms
  bool timerOnly = false;  // count durationMs without opening filePath
};

// A file that cannot be played, or has no length, counts as this long, so
// that the page still gets its end call.
constexpr int kDefaultAudioSeconds = 10;
// The end of a task in the score review goes to the review window as this.
constexpr UINT kReviewPlayEndMsg = 1133;

class CAudioManager {
 public:
  // The task thread lives from the main window's set-up to its end.
  static void StartTaskThread();
  // Ends the task thread after its current tick and waits for it.
  static void StopTaskThread();
  // Plays a file without timing it (login sounds).
  static void StartPlay(const std::string& path);
  // Plays the task's file unless it is empty or timerOnly (its length then
  // becomes durationMs), then queues the task.
  static void RunTask(AudioTask task);
  // Stops and releases the file and cancels the current task's messages.
  static void EndPlay();
  // The machine's playback volume (0 to 100, -1 none); a value outside 0 to
  // 100 is ignored.
  static int GetVolume();
  static void SetVolume(int percent);

  // 0 exam login, 1 score-review login: in the review a task reports only
  // its end, as kReviewPlayEndMsg to the review window.
  static void SetLoginType(int loginType);
  static void SetReviewWindow(HWND reviewWnd);
  // Whether a file is open (tests).
  static bool IsPlaying();

 private:
  // Opens and runs a file; its length in whole seconds, rounded up.
  static int OpenAndRun(const std::string& path);
  static void TaskLoop();
};
