// The recorder with a WAV file for a microphone, driven by a window of the
// test's thread as the exam and device-test windows drive it.
#include "Student/audio.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/win/payload.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"

namespace {

using testsupport::ReadFile;

// Builds the value from the highest byte down, so the bytes 00 7D 00 00 give 0x7D00, which is
// 32000. The cast to uint8_t keeps a byte above 0x7F from being sign-extended over the others. The
// caller must have at least four bytes from at onwards.
uint32_t Le32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

TEST(WaveHeader, Is46BytesWithTheLengthsOfItsData) {
  struct Case {
    uint32_t data;
    uint32_t riff;
  };
  // The RIFF length leaves out its own tag and length field, 8 of the 46 header bytes, so it is
  // the data plus 38: 512 bytes of samples give 550.
  for (const Case& c : {Case{0, 38}, Case{512, 550}, Case{32000, 32038}}) {
    SCOPED_TRACE(c.data);
    std::string h = WaveFileHeader(c.data);
    ASSERT_EQ(h.size(), 46u);
    EXPECT_EQ(h.substr(0, 4), "RIFF");
    EXPECT_EQ(Le32(h, 4), c.riff);
    EXPECT_EQ(h.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(Le32(h, 16), 18u);
    // PCM, mono, 16000 Hz, 32000 bytes/s, align 2, 16 bits, no extra.
    EXPECT_EQ(h.substr(20, 18),
              std::string("\x01\x00\x01\x00\x80\x3E\x00\x00\x00\x7D\x00\x00\x02\x00\x10\x00\x00\x00", 18));
    EXPECT_EQ(h.substr(38, 4), "data");
    EXPECT_EQ(Le32(h, 42), c.data);
  }
}

// The microphone's file has the plain 16-byte format block, so its header is 44 bytes, not the 46
// the recorder writes. The 36 added to the sample length is "WAVE" (4), the format chunk (8 + 16)
// and the data chunk's head (8).
std::string PcmWav(const std::string& samples) {
  std::string h = "RIFF";
  // Appends the n low bytes of v, lowest first: 16000, which is 0x3E80, goes in as 80 3E 00 00.
  auto put = [&h](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) h.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  put(static_cast<uint32_t>(36 + samples.size()), 4);
  h += "WAVEfmt ";
  put(16, 4), put(1, 2), put(1, 2), put(16000, 4), put(32000, 4), put(2, 2), put(16, 2);
  h += "data";
  put(static_cast<uint32_t>(samples.size()), 4);
  return h + samples;
}

// The owner: hands every buffer back to the recorder as the windows do.
class Owner {
 public:
  // The window's callback holds this object and the recorder by pointer, so the tests declare the
  // CAudio first: it is then destroyed after its owner.
  explicit Owner(CAudio* audio) : audio_(audio) {
    hwnd = ::CreateMessageWindow([this](HWND, UINT msg, WPARAM, LPARAM l) -> LRESULT {
      if (msg == MM_WIM_OPEN) opened = true;
      if (msg == MM_WIM_CLOSE) closed = true;
      if (msg == kRecordDeviceFailedMsg) ++failures;
      if (msg == MM_WIM_DATA) {
        // Taking the payload makes this callback the buffer's owner, and it is freed on return.
        // OnMM_WIM_DATA therefore has to be finished with it by then.
        std::unique_ptr<WaveBuffer> buffer = TakePayload<WaveBuffer>(l);
        if (buffer) {
          // Counted whether or not the recording is ending, so the buffers a stop gives back show
          // up in the total as well.
          ++buffers;
          audio_->OnMM_WIM_DATA(*buffer, ending);
        }
      }
      return 0;
    });
  }
  ~Owner() { ::DestroyWindow(hwnd); }
  // The callback runs only when messages are dispatched here, so the flags and counters change on
  // the test's own thread and need no lock. The queue is emptied before done is asked.
  bool PumpUntil(const std::function<bool()>& done) {
    return testsupport::WaitUntil(
        [&] {
          MSG m;
          while (::PeekMessage(&m, 0, 0, 0, PM_REMOVE)) ::DispatchMessage(&m);
          return done();
        },
        testsupport::kPatience, std::chrono::milliseconds(5));
  }
  HWND hwnd = 0;
  // The test sets ending itself, before it calls StopRecording. It is handed on with each buffer
  // and tells the recorder whether the samples still belong to the recording.
  bool ending = false, opened = false, closed = false;
  int buffers = 0, failures = 0;

 private:
  CAudio* audio_;
};

class AudioTest : public ::testing::Test {
 protected:
  // The variable belongs to the whole process, so a path left behind would reach whichever test
  // runs next.
  void TearDown() override { ::unsetenv("SITE_RECORD_WAV"); }
  testsupport::TempDir dir_;
};

TEST_F(AudioTest, ARecordingIsWrittenWithItsWholeBuffersAndNotWhatTheStopReturns) {
  std::string samples;
  // 2590 samples of two bytes are 5180 bytes: ten whole buffers of 512 bytes, and 60 bytes that do
  // not fill an eleventh.
  for (int i = 0; i < 10 * 256 + 30; ++i) {
    samples.push_back(static_cast<char>(i & 0xFF));
    samples.push_back(static_cast<char>((i * 7) & 0xFF));
  }
  ::setenv("SITE_RECORD_WAV", dir_.Write("mic.wav", PcmWav(samples)).c_str(), 1);
  CAudio audio;
  Owner owner(&audio);
  for (int run = 0; run < 2; ++run) {  // a second recording starts empty
    SCOPED_TRACE(run);
    owner.ending = owner.opened = owner.closed = false;
    owner.buffers = 0;
    ASSERT_TRUE(audio.StartRecording(owner.hwnd));
    // Both conditions are needed: the source may have run dry while buffers it filled are still
    // waiting in the queue.
    ASSERT_TRUE(owner.PumpUntil([&] { return audio.SourceEnded() && owner.buffers == 10; }));
    EXPECT_TRUE(owner.opened);
    // Set before the stop, so that the partly filled buffer it returns is already dispatched as
    // one of an ending recording.
    owner.ending = true;
    audio.StopRecording();
    ASSERT_TRUE(owner.PumpUntil([&] { return owner.closed; }));
    EXPECT_EQ(owner.buffers, 11) << "the rest comes back at the stop";
    std::string path = dir_.path() + "/m1/m1_0.wav";
    std::filesystem::create_directories(dir_.path() + "/m1");
    ASSERT_TRUE(audio.WriteWaveFile(path));
    std::string file = ReadFile(path);
    // 5120 is ten times 512. The 60 bytes returned by the stop were counted as the eleventh buffer
    // but are not in the file.
    ASSERT_EQ(file.size(), 46u + 5120u);
    EXPECT_EQ(file.substr(0, 46), WaveFileHeader(5120));
    EXPECT_EQ(file.substr(46), samples.substr(0, 5120));
    // Writing the file also empties the recorder, which is what lets the second run produce the
    // same 5120 bytes and not twice as many.
    EXPECT_EQ(audio.DataLength(), 0u);
  }
}

// The source holds four seconds of sound, so it does not run out first. Nothing is dispatched
// between start and stop, so every buffer reaches the recorder with ending set and the file is the
// bare header.
TEST_F(AudioTest, AStopRightAfterTheStartWritesAnEmptyFile) {
  std::string samples(32000 * 4, '\x11');
  ::setenv("SITE_RECORD_WAV", dir_.Write("mic.wav", PcmWav(samples)).c_str(), 1);
  CAudio audio;
  Owner owner(&audio);
  ASSERT_TRUE(audio.StartRecording(owner.hwnd));
  owner.ending = true;
  audio.StopRecording();
  ASSERT_TRUE(owner.PumpUntil([&] { return owner.closed; }));
  ASSERT_TRUE(audio.WriteWaveFile(dir_.path() + "/empty.wav"));
  EXPECT_EQ(ReadFile(dir_.path() + "/empty.wav"), WaveFileHeader(0));
}

// The failure goes to the registered window, not to the caller alone: both starts return false,
// yet only the first of them posts a message.
TEST_F(AudioTest, NoDeviceIsReportedOnceAndLoggedEveryTime) {
  ::setenv("SITE_RECORD_WAV", (dir_.path() + "/no-such.wav").c_str(), 1);
  CAudio audio;
  Owner owner(&audio);
  CAudio::RegisterFailureWindow(owner.hwnd);
  EXPECT_FALSE(audio.StartRecording(owner.hwnd));
  EXPECT_FALSE(audio.StartRecording(owner.hwnd));
  ASSERT_TRUE(owner.PumpUntil([&] { return owner.failures > 0; }));
  // Both posts, had there been two, were queued before this point.
  owner.PumpUntil([] { return true; });
  EXPECT_EQ(owner.failures, 1);
  EXPECT_FALSE(owner.opened);
  // The registration is held by the class and not by this recorder, so it has to be withdrawn
  // before the owner's window is destroyed.
  CAudio::UnregisterFailureWindow(owner.hwnd);
}

// The parent folder does not exist and is not created by the call, which is why the recording test
// makes its folder first.
TEST_F(AudioTest, AFileThatCannotBeWrittenIsRefusedWithoutACrash) {
  CAudio audio;
  EXPECT_FALSE(audio.WriteWaveFile(dir_.path() + "/no-folder/x.wav"));
}

}  // namespace
