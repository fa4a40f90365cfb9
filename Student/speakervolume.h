// The machine's playback volume in percent, one object for the program
// (made at start-up, released at exit), and the levels the student chose,
// which every window's status panel applies again.
#pragma once

#include <memory>

#include "platform/media/volume.h"

class CSpeakerVolume {
 public:
  // Opens the machine's output volume (sound server, mixer, or none).
  void Initialize();
  // 0 to 100; -1 when there is none.
  int GetVolume();
  // Values outside 0 to 100 are ignored; true when the change was taken.
  bool SetVolume(int percent);
  void Release();

 private:
  std::unique_ptr<media::Volume> volume_;
};

// The program's object; initialised on first use when Initialize was not
// called.
CSpeakerVolume& SpeakerVolume();

// Levels chosen by the student, kept from window to window (UI thread);
// playback 0 until first read, recording 50 until the student sets it.
extern int g_speakerVolume;
extern int g_recordVolume;
