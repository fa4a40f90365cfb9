// Sound playback on generated WAV files, with the null sink (the test
// machines have no sound device).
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
  std::string path = dir.path() + "/tone-" + seconds + ".wav";
  std::string command = "sox -n -r 16000 -c 1 -b 16 '" + path + "' synth " + seconds + " sine 440 2>/dev/null";
  return std::system(command.c_str()) == 0 ? path : std::string();
}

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

struct LengthCase {
  const char* seconds;
  int64_t ms;
  int rounded;
};

TEST_F(PlayerTest, LengthOfAFileRoundsUpToWholeSeconds) {
  for (const LengthCase& c : {LengthCase{"0.4", 400, 1}, LengthCase{"1.0", 1000, 1}, LengthCase{"2.5", 2500, 3}}) {
    SCOPED_TRACE(c.seconds);
    std::string path = MakeTone(dir_, c.seconds);
    ASSERT_FALSE(path.empty()) << "sox could not make the file";
    media::Player player;
    ASSERT_TRUE(player.Open(path));
    EXPECT_NEAR(player.DurationNs() / 1000000.0, static_cast<double>(c.ms), 2.0);
    EXPECT_EQ(player.DurationSeconds(), c.rounded);
    EXPECT_EQ(player.SinkName(), "fakesink");
  }
}

TEST_F(PlayerTest, PlaysToItsEndOnTheNullSinkAndSaysSoOnce) {
  std::string path = MakeTone(dir_, "0.4");
  ASSERT_FALSE(path.empty());
  media::Player player;
  std::atomic<int> ends{0};
  player.SetEndHandler([&] { ++ends; });
  ASSERT_TRUE(player.Open(path));
  EXPECT_FALSE(player.Ended());
  ASSERT_TRUE(player.Run());
  EXPECT_TRUE(player.WaitForEnd(10000));
  EXPECT_TRUE(player.Ended());
  EXPECT_EQ(ends.load(), 1);

  // The same sound run again ends again.
  player.Stop();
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
  EXPECT_FALSE(player.WaitForEnd(1500));
  EXPECT_EQ(ends.load(), 0);
}

TEST_F(PlayerTest, FilesThatAreNoSoundAreRefused) {
  std::string text = dir_.path() + "/notes.wav";
  std::ofstream(text) << "this is not a sound file\n";
  std::string empty = dir_.path() + "/empty.wav";
  std::ofstream(empty).close();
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
  ASSERT_TRUE(player.Open(longer));
  ASSERT_TRUE(player.Run());
  ASSERT_TRUE(player.Open(shorter));
  EXPECT_EQ(player.DurationSeconds(), 1);
  EXPECT_FALSE(player.Ended());
  ASSERT_TRUE(player.Run());
  EXPECT_TRUE(player.WaitForEnd(10000));
}

// Without the setting the machine's own output is tried first; where it has
// none, the sound still plays to its end.
TEST(PlayerDefaultSink, PlaysToItsEndWithOrWithoutASoundDevice) {
  ::unsetenv("SITE_AUDIO_SINK");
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
