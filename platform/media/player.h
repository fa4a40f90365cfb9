// Playback of one sound file at a time through GStreamer's playbin.
//
// Where the machine has no sound device (or the site setting "audio_sink" is
// "null"), the sound is played into a null sink in real time, so its length,
// its end and every call behave as with a device; only nothing is heard.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace media {

// Sets GStreamer up once per process; false when it cannot be.
bool InitMedia();

class Player {
 public:
  Player();
  ~Player();  // stops and releases what it holds
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // Prepares a local file for playback, paused at its start. Anything opened
  // before is released first. False when the file cannot be read or decoded;
  // the player then holds nothing. A file whose start does not tell its
  // length (a constant bit rate MP3) is parsed through once for it.
  bool Open(const std::string& path);
  bool IsOpen() const;
  // Length of the opened sound in nanoseconds; -1 when nothing is open or the
  // length cannot be told.
  int64_t DurationNs() const;
  // The length in whole seconds, rounded up; 0 when it cannot be told.
  int DurationSeconds() const;
  // Starts or resumes playing; false when nothing is open or it fails.
  bool Run();
  // Stops playing and rewinds to the start; the sound stays open.
  void Stop();
  // Releases the opened sound (silencing it).
  void Close();

  // True once the sound that was run has played to its end or failed.
  bool Ended() const;
  // Waits up to timeout_ms for that end; true when it came.
  bool WaitForEnd(int timeout_ms);
  // Called once per run when the sound ends, on a GStreamer thread: the
  // handler must not call back into this player; post a message instead.
  void SetEndHandler(std::function<void()> handler);

  // The audio sink of the open sound: "autoaudiosink" or "fakesink"; "" when
  // nothing is open.
  std::string SinkName() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace media
