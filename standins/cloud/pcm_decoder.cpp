#include <cstring>
#include <vector>

#include "standins/cloud/audio_decoder.h"

namespace cloud {
namespace {

// A RIFF header longer than this is not waited for.
constexpr size_t kMaxRiffHeader = 4096;

uint32_t le32(const std::string& s, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

class PcmDecoder : public AudioDecoder {
 public:
  explicit PcmDecoder(int rate) {
    stats_.type = "wav";
    analysis_.setSampleRate(rate);
  }

  void feed(std::string_view bytes) override {
    if (!error_.empty()) return;
    pending_ += bytes;
    if (!headerDone_ && !skipRiffHeader()) return;
    const size_t whole = pending_.size() / 2 * 2;
    std::vector<int16_t> samples(whole / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
      const auto lo = static_cast<unsigned char>(pending_[2 * i]);
      const auto hi = static_cast<unsigned char>(pending_[2 * i + 1]);
      samples[i] = static_cast<int16_t>(lo | hi << 8);
    }
    analysis_.addSamples(samples.data(), samples.size());
    pending_.erase(0, whole);
  }

  void finish() override {
    if (!error_.empty()) return;
    if (!headerDone_ && pending_.size() >= 4) fail("the audio ends inside its RIFF header");
  }

 private:
  // Returns true once the samples begin at the front of pending_.
  bool skipRiffHeader() {
    if (pending_.size() < 12) {
      if (std::memcmp(pending_.data(), "RIFF", std::min<size_t>(4, pending_.size())) != 0) headerDone_ = true;
      return headerDone_;
    }
    if (pending_.compare(0, 4, "RIFF") != 0 || pending_.compare(8, 4, "WAVE") != 0) {
      headerDone_ = true;
      return true;
    }
    size_t at = 12;
    while (at + 8 <= pending_.size()) {
      const uint32_t size = le32(pending_, at + 4);
      if (pending_.compare(at, 4, "data") == 0) {
        pending_.erase(0, at + 8);
        headerDone_ = true;
        stats_.riffHeader = true;
        return true;
      }
      at += 8 + size + (size & 1);
      if (at > kMaxRiffHeader) break;
    }
    if (pending_.size() > kMaxRiffHeader) fail("RIFF header without a data chunk");
    return false;
  }

  std::string pending_;
  bool headerDone_ = false;
};

}  // namespace

std::unique_ptr<AudioDecoder> makePcmDecoder(int sampleRate) { return std::make_unique<PcmDecoder>(sampleRate); }

}  // namespace cloud
