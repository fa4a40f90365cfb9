#pragma once
// Turns the audio frames of one evaluation back into samples.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "standins/cloud/audio_analysis.h"

namespace cloud {

struct AudioStats {
  std::string type;      // "ogg" or "wav"
  uint64_t pages = 0;    // Ogg pages
  uint64_t packets = 0;  // Ogg packets, header and comment included
  int speexRate = 0;     // from the Speex header
  int speexMode = -1;    // 0 narrowband, 1 wideband
  int framesPerPacket = 0;
  bool eos = false;         // an end-of-stream packet was seen
  int64_t granule = -1;     // granule position of the last audio packet
  std::string vendor;       // vendor text of the comment packet
  bool riffHeader = false;  // raw PCM began with a RIFF/WAVE header
};

class AudioDecoder {
 public:
  virtual ~AudioDecoder() = default;
  // Decodes what it can; once an error is set, later bytes are ignored.
  virtual void feed(std::string_view bytes) = 0;
  // Called at the stop: reports what the stream still lacks.
  virtual void finish() = 0;

  const std::string& error() const { return error_; }
  const AudioStats& stats() const { return stats_; }
  const AudioAnalysis& analysis() const { return analysis_; }

 protected:
  void fail(std::string problem) {
    if (error_.empty()) error_ = std::move(problem);
  }
  std::string error_;
  AudioStats stats_;
  AudioAnalysis analysis_;
};

std::unique_ptr<AudioDecoder> makeOggSpeexDecoder();
// Little-endian 16-bit mono PCM at `sampleRate`; a leading RIFF/WAVE header
// is skipped.
std::unique_ptr<AudioDecoder> makePcmDecoder(int sampleRate);

}  // namespace cloud
