// Capture of the student's voice: 16 000 Hz, mono, signed 16-bit little-endian
// samples, handed over in buffers of 512 bytes (16 ms), in order.
//
// The source is the microphone: the sound server's default source, else the
// sound card's default device; when neither opens, Start fails (there is no
// silent stand-in). Or it is a WAV file named by the site setting
// "record_wav" (tests, the demo). A file is read at the pace a microphone
// would deliver it, converted to the capture format, and once it has been
// read nothing more arrives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace media {

constexpr int kRecordRate = 16000;
constexpr int kRecordBufferBytes = 512;

class Recorder {
 public:
  // Called on a capture thread for every buffer, in order. Every buffer holds
  // kRecordBufferBytes, but for the last one a Stop returns, which holds what
  // was captured of it (possibly nothing is called for it at all).
  using BufferHandler = std::function<void(std::vector<uint8_t>)>;

  Recorder();
  ~Recorder();  // stops
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Starts capturing from the configured source. False, with Error() telling
  // why, when the source cannot be opened; nothing is called then.
  bool Start(BufferHandler handler);
  // Stops capturing; when it returns, the handler is not called any more. The
  // part of a buffer captured before the stop is handed over first.
  void Stop();
  bool Running() const;
  // True once a file source has been read to its end: every whole buffer of
  // it has been handed over, and only the rest waits for Stop.
  bool SourceEnded() const;
  // Why the last Start failed ("" after a good one).
  std::string Error() const;
  // The source that Start uses: the WAV file's path, or "" for the microphone.
  static std::string ConfiguredWav();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace media
