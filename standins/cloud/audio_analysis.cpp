#include "standins/cloud/audio_analysis.h"

#include <algorithm>
#include <cmath>

namespace cloud {

double toDbfs(double rms) {
  if (rms < 1e-9) return -100.0;
  return std::max(-100.0, 20.0 * std::log10(rms / 32768.0));
}

void AudioAnalysis::setSampleRate(int rate) { rate_ = rate > 0 ? rate : 16000; }

void AudioAnalysis::addSamples(const int16_t* samples, size_t count) {
  const uint32_t blockSize = static_cast<uint32_t>(rate_ / 50);
  for (size_t i = 0; i < count; ++i) {
    const double s = samples[i];
    sumSquares_ += s * s;
    open_.sumSquares += s * s;
    if (++open_.count == blockSize) {
      blocks_.push_back(open_);
      open_ = Block{0, 0};
    }
  }
  samples_ += count;
}

std::vector<AudioAnalysis::Block> AudioAnalysis::completeBlocks() const {
  std::vector<Block> all = blocks_;
  if (open_.count > 0) all.push_back(open_);
  return all;
}

bool AudioAnalysis::isVoiced(const Block& b) const {
  return b.count > 0 && toDbfs(std::sqrt(b.sumSquares / b.count)) >= kVoicedDbfs;
}

double AudioAnalysis::durationSeconds() const { return double(samples_) / rate_; }

double AudioAnalysis::rmsDbfs() const {
  return samples_ == 0 ? -100.0 : toDbfs(std::sqrt(sumSquares_ / double(samples_)));
}

double AudioAnalysis::voicedRmsDbfs() const {
  double sum = 0;
  uint64_t count = 0;
  for (const Block& b : completeBlocks())
    if (isVoiced(b)) {
      sum += b.sumSquares;
      count += b.count;
    }
  return count == 0 ? -100.0 : toDbfs(std::sqrt(sum / double(count)));
}

double AudioAnalysis::voicedSeconds() const {
  uint64_t count = 0;
  for (const Block& b : completeBlocks())
    if (isVoiced(b)) count += b.count;
  return double(count) / rate_;
}

double AudioAnalysis::voicedShare(double from, double to) const {
  if (to <= from) return 0.0;
  const double blockSeconds = 0.02;
  double voiced = 0;
  std::vector<Block> all = completeBlocks();
  for (size_t i = 0; i < all.size(); ++i) {
    const double start = i * blockSeconds;
    const double end = start + double(all[i].count) / rate_;
    const double overlap = std::min(end, to) - std::max(start, from);
    if (overlap > 0 && isVoiced(all[i])) voiced += overlap;
  }
  return std::clamp(voiced / (to - from), 0.0, 1.0);
}

}  // namespace cloud
