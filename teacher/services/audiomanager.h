// The review window's sound requests: StartPlay plays a file and queues a
// task that the audio task thread counts down; when the sound's time is up
// the thread posts PlayEndCb to the review window (g_hConsultWnd). EndPlay
// stops the sound and queues a stop task, so no end is posted for it.
#pragma once

#include <cstdint>
#include <string>

struct AudioTask {
  std::string path;      // file to play; empty means stop
  int32_t elapsed = 0;   // milliseconds counted so far
  int32_t duration = 0;  // length in milliseconds; 0 means nothing to count
  int32_t tick = 0;      // counting step in milliseconds; 0 means 50
};

// Starts the audio task thread (once; a second call does nothing).
void StartAudioThread();
// Ends the audio task thread and waits for it (at most one counting step).
void StopAudioThread();
// Appends a task to the queue; the thread takes at most one per step, and an
// idle thread (nothing to count) takes it at once.
void PushAudioTask(const AudioTask& task);
// Plays the task's file (when it has one), sets its duration from the file's
// length and queues it. Called on the UI thread.
void StartPlay(AudioTask task);
// Stops and releases the player and queues a stop task. Callable from the UI
// thread and from the browser's page thread.
void EndPlay();
