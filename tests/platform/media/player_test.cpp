// Sound playback on generated WAV files, with the null sink (the test
// machines have no sound device).
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/media/player.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;

using TempFolder = testsupport::TempDir;

// A mono 16 kHz tone of the given length, made with sox.
std::string MakeTone(const TempFolder& dir, const std::string& seconds) {
  // The length is part of the name, so two tones made in one folder, such as 2.5 and 0.4, do not
  // overwrite each other.
  std::string path = dir.path() + "/tone-" + seconds + ".wav";
  std::string command = "sox -n -r 16000 -c 1 -b 16 '" + path + "' synth " + seconds + " sine 440 2>/dev/null";
  // A failed or absent sox gives a nonzero status and so an empty path, which the tests take to
  // mean that no tone was made.
  return std::system(command.c_str()) == 0 ? path : std::string();
}

// A constant bit rate MP3 of a 440 Hz tone, 16 kHz mono at 32 kbit/s, made
// with GStreamer's encoder: plain frames, no header that counts them.
std::string MakeCbrMp3(const TempFolder& dir, const std::string& seconds) {
  const std::string path = dir.path() + "/tone-" + seconds + ".mp3";
  // "2.5" gives 25 buffers, or 40000 samples at 16 kHz. The cast drops anything finer than a tenth
  // of a second.
  const int buffers = static_cast<int>(std::stod(seconds) * 10);  // 1600 samples each, 0.1 s
  const std::string description = "audiotestsrc num-buffers=" + std::to_string(buffers) +
                                  " samplesperbuffer=1600 ! audio/x-raw,rate=16000,channels=1 ! audioconvert ! "
                                  "lamemp3enc target=bitrate bitrate=32 cbr=true ! filesink location=\"" +
                                  path + "\"";
  GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
  if (pipeline == nullptr) return "";
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  // The end-of-stream message comes once the sink has taken everything, so stopping the pipeline
  // before it would cut the file short. A timeout gives null, which counts as a failure just as an
  // error message does.
  GstMessage* end = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool made = end != nullptr && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
  if (end != nullptr) gst_message_unref(end);
  gst_object_unref(bus);
  // GStreamer requires an element to be back in the NULL state before its last reference goes.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return made ? path : "";
}

// MakeCbrMp3 uses GStreamer without initialising it, so it depends on InitMedia having succeeded
// in SetUp. A fatal failure in SetUp keeps the test body from running.
class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ::setenv("SITE_AUDIO_SINK", "null", 1);
    ASSERT_TRUE(media::InitMedia());
  }
  void TearDown() override { ::unsetenv("SITE_AUDIO_SINK"); }
  TempFolder dir_;
};

// The length is kept as text because it goes into both the file name and the sox command; ms is
// the same length as a number, and rounded is what DurationSeconds must give.
struct LengthCase {
  const char* seconds;
  bool mp3;
  int64_t ms;
  double toleranceMs;  // an MP3 adds the encoder's delay and padding, a few frames of 36 ms
  int rounded;
};

TEST_F(PlayerTest, LengthOfAFileRoundsUpToWholeSeconds) {
  // A WAV of exactly 1.0 s must stay at 1 and not become 2. An MP3 of that length would pass 1000
  // ms through its padding and round to 2, while 0.4 and 2.5 stay within the same whole second
  // even with 150 ms added.
  for (const LengthCase& c : {LengthCase{"0.4", false, 400, 2.0, 1}, LengthCase{"1.0", false, 1000, 2.0, 1},
                              LengthCase{"2.5", false, 2500, 2.0, 3}, LengthCase{"0.4", true, 400, 150.0, 1},
                              LengthCase{"2.5", true, 2500, 150.0, 3}}) {
    SCOPED_TRACE(std::string(c.seconds) + (c.mp3 ? " s MP3" : " s WAV"));
    std::string path = c.mp3 ? MakeCbrMp3(dir_, c.seconds) : MakeTone(dir_, c.seconds);
    ASSERT_FALSE(path.empty()) << "the file could not be made";
    media::Player player;
    ASSERT_TRUE(player.Open(path));
    EXPECT_NEAR(player.DurationNs() / 1000000.0, static_cast<double>(c.ms), c.toleranceMs);
    EXPECT_EQ(player.DurationSeconds(), c.rounded);
    EXPECT_EQ(player.SinkName(), "fakesink");
  }
}

TEST_F(PlayerTest, PlaysToItsEndOnTheNullSinkAndSaysSoOnce) {
  std::string path = MakeTone(dir_, "0.4");
  ASSERT_FALSE(path.empty());
  media::Player player;
  // The count is atomic so that the handler may run on a thread other than the test's.
  std::atomic<int> ends{0};
  player.SetEndHandler([&] { ++ends; });
  ASSERT_TRUE(player.Open(path));
  EXPECT_FALSE(player.Ended());
  ASSERT_TRUE(player.Run());
  EXPECT_TRUE(player.WaitForEnd(10000));
  EXPECT_TRUE(player.Ended());
  // The count is read without further waiting, so the handler must have run by the time WaitForEnd
  // returns.
  EXPECT_EQ(ends.load(), 1);

  // The same sound run again ends again.
  player.Stop();
  // Run follows Stop with no new Open or SetEndHandler, so both the file and the handler have to
  // survive Stop.
  ASSERT_TRUE(player.Run());
  EXPECT_TRUE(player.WaitForEnd(10000));
  EXPECT_EQ(ends.load(), 2);
}

TEST_F(PlayerTest, StoppedSoundGivesNoEndNotice) {
  std::string path = MakeTone(dir_, "1.0");
  ASSERT_FALSE(path.empty());
  media::Player player;
  std::atomic<int> ends{0};
  player.SetEndHandler([&] { ++ends; });
  ASSERT_TRUE(player.Open(path));
  ASSERT_TRUE(player.Run());
  player.Stop();
  // The wait is longer than the 1.0 s tone, so a sound that had kept playing would have reached
  // its end within it.
  EXPECT_FALSE(player.WaitForEnd(1500));
  EXPECT_EQ(ends.load(), 0);
}

TEST_F(PlayerTest, FilesThatAreNoSoundAreRefused) {
  std::string text = dir_.path() + "/notes.wav";
  std::ofstream(text) << "this is not a sound file\n";
  std::string empty = dir_.path() + "/empty.wav";
  std::ofstream(empty).close();
  // The first two files exist and carry a .wav name, so their refusal has to come from their
  // content.
  for (const std::string& path : {text, empty, dir_.path() + "/missing.wav", std::string()}) {
    SCOPED_TRACE(path);
    media::Player player;
    EXPECT_FALSE(player.Open(path));
    EXPECT_FALSE(player.IsOpen());
    EXPECT_EQ(player.DurationNs(), -1);
    EXPECT_EQ(player.DurationSeconds(), 0);
    EXPECT_FALSE(player.Run());
  }
}

TEST_F(PlayerTest, OpeningAnotherFileReleasesTheFirst) {
  std::string longer = MakeTone(dir_, "2.5");
  std::string shorter = MakeTone(dir_, "0.4");
  media::Player player;
  // A tone that could not be made is an empty path, which Open refuses, so this check covers that
  // too.
  ASSERT_TRUE(player.Open(longer));
  ASSERT_TRUE(player.Run());
  ASSERT_TRUE(player.Open(shorter));
  // The first file would give 3 here, so 1 shows that the length is the second file's.
  EXPECT_EQ(player.DurationSeconds(), 1);
  EXPECT_FALSE(player.Ended());
  ASSERT_TRUE(player.Run());
  EXPECT_TRUE(player.WaitForEnd(10000));
}

// Without the setting the machine's own output is tried first; where it has
// none, the sound still plays to its end.
TEST(PlayerDefaultSink, PlaysToItsEndWithOrWithoutASoundDevice) {
  ::unsetenv("SITE_AUDIO_SINK");
  // This test has its own folder because it stays out of PlayerTest, whose SetUp would choose the
  // null sink.
  TempFolder dir;
  std::string path = MakeTone(dir, "0.4");
  ASSERT_FALSE(path.empty());
  media::Player player;
  ASSERT_TRUE(player.Open(path));
  EXPECT_TRUE(player.SinkName() == "autoaudiosink" || player.SinkName() == "fakesink") << player.SinkName();
  ASSERT_TRUE(player.Run());
  EXPECT_TRUE(player.WaitForEnd(10000));
}

}  // namespace
