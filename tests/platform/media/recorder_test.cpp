// Recording from a WAV file standing in for the microphone.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/recorder.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"

namespace {

using testsupport::WaitUntil;

// Appends the lowest byte first, as WAV fields need whatever the machine's own byte order: 16000
// is 0x3E80, so in 4 bytes it becomes 80 3E 00 00.
void PutLe(std::string* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A plain 44-byte-header PCM file of 16 kHz mono 16-bit samples.
std::string WriteWav(const std::string& path, const std::vector<int16_t>& samples) {
  std::string data;
  // Going through uint16_t keeps the sample's bit pattern: -32768 becomes 0x8000 and is written as
  // 00 80.
  for (int16_t s : samples) PutLe(&data, static_cast<uint16_t>(s), 2);
  std::string file = "RIFF";
  // The RIFF size leaves out its own first 8 bytes, so the header counts for 36 of its 44.
  PutLe(&file, static_cast<uint32_t>(36 + data.size()), 4);
  file += "WAVEfmt ";
  // The format fields in order: a chunk size of 16, PCM, one channel, 16000 samples a second,
  // 32000 bytes a second (16000 times 2), 2 bytes per frame and 16 bits per sample. They depend on
  // each other, so a new rate or width changes several.
  PutLe(&file, 16, 4);
  PutLe(&file, 1, 2);
  PutLe(&file, 1, 2);
  PutLe(&file, 16000, 4);
  PutLe(&file, 32000, 4);
  PutLe(&file, 2, 2);
  PutLe(&file, 16, 2);
  file += "data";
  PutLe(&file, static_cast<uint32_t>(data.size()), 4);
  file += data;
  // The stream is a temporary, so the file is flushed and closed before the path is returned.
  std::ofstream(path, std::ios::binary) << file;
  return path;
}

// Each sample is 37 above the one before, from -32768 up, and wraps: index 1771 gives 32759 and
// index 1772 gives -32740. A lost or swapped buffer therefore shows, and a shorter ramp equals the
// start of a longer one.
std::vector<int16_t> Ramp(size_t count) {
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(static_cast<int>(i * 37 % 65536) - 32768);
  return samples;
}

// What the handler received, buffer by buffer.
struct Received {
  std::mutex lock;
  std::vector<std::vector<uint8_t>> buffers;
  // The handler holds a pointer to this object, which must therefore outlive the recording. The
  // lock is needed because buffers arrive on the capture thread while the test reads them.
  media::Recorder::BufferHandler Handler() {
    return [this](std::vector<uint8_t> buffer) {
      std::lock_guard<std::mutex> guard(lock);
      buffers.push_back(std::move(buffer));
    };
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(lock);
    return buffers.size();
  }
  // Undoes PutLe, so bytes 00 80 give -32768 again. Each buffer is decoded by itself, so a sample
  // split between two buffers would not be put together.
  std::vector<int16_t> Samples() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<int16_t> out;
    for (const auto& b : buffers)
      for (size_t i = 0; i + 1 < b.size(); i += 2) out.push_back(static_cast<int16_t>(b[i] | (b[i + 1] << 8)));
    return out;
  }
};

class RecorderTest : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv("SITE_RECORD_WAV"); }
  void UseWav(const std::string& path) { ::setenv("SITE_RECORD_WAV", path.c_str(), 1); }
  testsupport::TempDir dir_;
};

TEST_F(RecorderTest, AFileComesInWholeBuffersInOrderWithTheRestAtStop) {
  // 20 whole buffers and 100 bytes more; recorded twice, as a second
  // recording starts over.
  const std::vector<int16_t> samples = Ramp(20 * 256 + 50);
  UseWav(WriteWav(dir_.path() + "/ramp.wav", samples));
  media::Recorder recorder;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Received received;
    ASSERT_TRUE(recorder.Start(received.Handler())) << recorder.Error();
    ASSERT_TRUE(WaitUntil([&] { return recorder.SourceEnded(); }));
    // 5170 samples are 10340 bytes, which is 20 buffers of 512 and 100 bytes over. Those 100 must
    // be held back until Stop, even though the source has ended.
    EXPECT_EQ(received.Count(), 20u);
    recorder.Stop();
    ASSERT_EQ(received.Count(), 21u);
    for (size_t i = 0; i < 20; ++i) EXPECT_EQ(received.buffers[i].size(), 512u) << i;
    EXPECT_EQ(received.buffers[20].size(), 100u);
    EXPECT_EQ(received.Samples(), samples);
  }
}

TEST_F(RecorderTest, NothingArrivesAfterStop) {
  UseWav(WriteWav(dir_.path() + "/long.wav", Ramp(16000 * 5)));
  media::Recorder recorder;
  Received received;
  ASSERT_TRUE(recorder.Start(received.Handler())) << recorder.Error();
  // Stop has to come in the middle of a running capture, so a few buffers are awaited first.
  ASSERT_TRUE(WaitUntil([&] { return received.Count() >= 3; }));
  recorder.Stop();
  EXPECT_FALSE(recorder.Running());
  size_t atStop = received.Count();
  // The file would go on for seconds; the capture thread is joined by Stop,
  // so a buffer after it could only come from a thread still running.
  std::vector<int16_t> got = received.Samples();
  EXPECT_EQ(received.Count(), atStop);
  // The number of buffers before Stop varies from run to run, so what came is compared with a ramp
  // of the same length: it must be the file's beginning without a gap.
  std::vector<int16_t> expected = Ramp(got.size());
  EXPECT_EQ(got, expected);
}

// A machine with neither a sound server nor a sound card: the microphone
// does not open, rather than recording silence from a stand-in.
TEST_F(RecorderTest, WithoutASoundServerOrCardTheMicrophoneDoesNotOpen) {
  ::setenv("PULSE_SERVER", ("unix:" + dir_.path() + "/no-server").c_str(), 1);
  const std::string noCards = dir_.path() + "/alsa.conf";
  std::ofstream(noCards) << "# no devices\n";
  ::setenv("ALSA_CONFIG_PATH", noCards.c_str(), 1);
  media::Recorder recorder;
  Received received;
  EXPECT_FALSE(recorder.Start(received.Handler()));
  EXPECT_FALSE(recorder.Running());
  // The error has to name both sources, which shows that each was tried before Start gave up.
  EXPECT_NE(recorder.Error().find("pulsesrc"), std::string::npos) << recorder.Error();
  EXPECT_NE(recorder.Error().find("alsasrc"), std::string::npos) << recorder.Error();
  // Stop must also be harmless after a Start that failed, and must not deliver a buffer.
  recorder.Stop();
  EXPECT_EQ(received.Count(), 0u);
  ::unsetenv("PULSE_SERVER");
  ::unsetenv("ALSA_CONFIG_PATH");
}

TEST_F(RecorderTest, ASourceThatCannotBeOpenedFailsCleanly) {
  std::string notWav = dir_.path() + "/noise.wav";
  std::ofstream(notWav) << "this is not a sound file at all, only text";
  struct Case {
    const char* name;
    std::string path;
  };
  for (const Case& c : {Case{"missing", dir_.path() + "/missing.wav"}, Case{"not a wav", notWav}}) {
    SCOPED_TRACE(c.name);
    UseWav(c.path);
    media::Recorder recorder;
    Received received;
    // Both cases must fail in Start itself, not later as a recording that ends early.
    EXPECT_FALSE(recorder.Start(received.Handler()));
    EXPECT_FALSE(recorder.Running());
    EXPECT_FALSE(recorder.Error().empty());
    recorder.Stop();
    EXPECT_EQ(received.Count(), 0u);
  }
}

}  // namespace
