#pragma once
// Loudness of decoded audio in 20 ms blocks: what the scores are made from.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace cloud {

class AudioAnalysis {
 public:
  // A block counts as voiced when its RMS is at or above this level.
  static constexpr double kVoicedDbfs = -40.0;

  void setSampleRate(int rate);
  int sampleRate() const { return rate_; }
  void addSamples(const int16_t* samples, size_t count);

  uint64_t samples() const { return samples_; }
  double durationSeconds() const;
  // Level of the whole audio and of its voiced blocks, in dB below full
  // scale; -100 for no signal.
  double rmsDbfs() const;
  double voicedRmsDbfs() const;
  double voicedSeconds() const;
  // Share (0..1) of the time between `from` and `to` (seconds) that is voiced.
  double voicedShare(double from, double to) const;

 private:
  struct Block {
    double sumSquares;
    uint32_t count;
  };
  std::vector<Block> completeBlocks() const;
  bool isVoiced(const Block& b) const;

  int rate_ = 16000;
  uint64_t samples_ = 0;
  double sumSquares_ = 0;
  std::vector<Block> blocks_;
  Block open_{0, 0};
};

double toDbfs(double rms);

}  // namespace cloud
