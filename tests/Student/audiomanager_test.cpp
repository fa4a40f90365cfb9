// Timing of playback and countdowns, on the null sink.
#include "Student/audiomanager.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Student/speakervolume.h"
#include "platform/media/volume.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"
#include "tests/support/wakeups.h"

namespace {

struct Message {
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

// A window of this thread that keeps what it is sent.
class Receiver {
 public:
  Receiver() {
    hwnd = ::CreateMessageWindow([this](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
      // The message numbers the tasks use, 1027 and up, lie above WM_USER (1024). Anything below
      // it is the window's own traffic and would spoil the counts.
      if (msg >= WM_USER) got.push_back({msg, w, l});
      return 0;
    });
  }
  ~Receiver() { ::DestroyWindow(hwnd); }
  // Dispatches this thread's messages until done holds.
  bool PumpUntil(const std::function<bool()>& done) {
    // Messages posted by the task thread wait in this thread's queue until they are dispatched
    // here, so got is only touched by the test's thread. The filter window is 0, so other windows
    // of this thread get their messages too.
    return testsupport::WaitUntil(
        [&] {
          MSG m;
          while (::PeekMessage(&m, 0, 0, 0, PM_REMOVE)) ::DispatchMessage(&m);
          return done();
        },
        testsupport::kPatience, std::chrono::milliseconds(5));
  }
  std::vector<Message> Of(UINT msg) const {
    std::vector<Message> out;
    for (const Message& m : got)
      if (m.msg == msg) out.push_back(m);
    return out;
  }
  // A task reports its percentage in lParam, and 100 is sent only as its last message. A task cut
  // short therefore never counts as ended.
  bool Ended(UINT msg) const {
    for (const Message& m : got)
      if (m.msg == msg && m.lParam == 100) return true;
    return false;
  }
  HWND hwnd = 0;
  std::vector<Message> got;
};

class AudioManagerTest : public ::testing::Test {
 protected:
  // The sink is chosen through the environment before the task thread starts, so that no test
  // needs a sound device.
  void SetUp() override {
    ::setenv("SITE_AUDIO_SINK", "null", 1);
    CAudioManager::SetLoginType(0);
    CAudioManager::StartTaskThread();
  }
  // Login type and thread are shared by all tests, so both are put back here. The thread is
  // stopped before the fixture's window is destroyed, so it has no window left to post to that is
  // already gone.
  void TearDown() override {
    CAudioManager::EndPlay();
    CAudioManager::StopTaskThread();
    CAudioManager::SetLoginType(0);
    ::unsetenv("SITE_AUDIO_SINK");
  }
  // Makes a sine tone of the given length with the sox program. An empty string means sox is
  // missing or failed, which a test should check before it relies on the file's length.
  std::string Tone(const std::string& seconds) {
    std::string path = dir_.path() + "/tone.wav";
    std::string command = "sox -n -r 16000 -c 1 -b 16 '" + path + "' synth " + seconds + " sine 440 2>/dev/null";
    return std::system(command.c_str()) == 0 ? path : std::string();
  }
  testsupport::TempDir dir_;
  Receiver window_;
};

TEST_F(AudioManagerTest, AFileIsTimedByItsLengthRoundedUpToWholeSeconds) {
  std::string tone = Tone("1.2");
  ASSERT_FALSE(tone.empty());
  // The seventh value is the duration in milliseconds and the eighth the tick. A duration of 0
  // leaves the length to the file: 1.2 seconds, rounded up to 2.
  CAudioManager::RunTask(AudioTask{tone, window_.hwnd, 1124, 0, 0, 0, 0, 250, false});
  EXPECT_TRUE(CAudioManager::IsPlaying());
  ASSERT_TRUE(window_.PumpUntil([&] { return window_.Ended(1124); }));
  // 2000 ms in ticks of 250: eight progress messages, then the end.
  std::vector<Message> got = window_.Of(1124);
  ASSERT_EQ(got.size(), 9u);
  // The seconds left are rounded up: after 250 ms, 1750 ms remain and show as 2, and the step to 1
  // comes at exactly 1000 ms.
  const int remain[] = {2, 2, 2, 2, 1, 1, 1, 1, 0};
  // The percentage is cut, not rounded: 250 of 2000 ms is 12.5 and is sent as 12.
  const int percent[] = {0, 12, 25, 37, 50, 62, 75, 87, 100};
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(static_cast<int>(got[i].wParam), remain[i]) << i;
    EXPECT_EQ(got[i].lParam, percent[i]) << i;
  }
}

TEST_F(AudioManagerTest, AFileThatCannotBePlayedCountsAsTenSeconds) {
  std::string notSound = dir_.path() + "/broken.mp3";
  testsupport::WriteFile(notSound, "no sound in here");
  CAudioManager::RunTask(AudioTask{notSound, window_.hwnd, 1038, 0, 0, 0, 0, 1000, false});
  // The first message already carries the full length, so the test need not sit through the
  // default duration.
  ASSERT_TRUE(window_.PumpUntil([&] { return !window_.Of(1038).empty(); }));
  EXPECT_EQ(window_.Of(1038)[0].wParam, static_cast<WPARAM>(kDefaultAudioSeconds));
  EXPECT_EQ(window_.Of(1038)[0].lParam, 0);
}

TEST_F(AudioManagerTest, ANewTaskOrEndPlayEndsTheOneBeforeWithoutItsEnd) {
  struct Case {
    const char* name;
    bool endPlay;
  };
  for (const Case& c : {Case{"end play", true}, Case{"a new task", false}}) {
    SCOPED_TRACE(c.name);
    // Both cases share the fixture's window, so the messages of the case before must not be
    // counted again.
    window_.got.clear();
    // A minute long, so that it is certainly still running when it is cut off 50 ms ticks into its
    // life.
    CAudioManager::RunTask(AudioTask{"", window_.hwnd, 1049, 0, 0, 0, 60000, 50, false});
    ASSERT_TRUE(window_.PumpUntil([&] { return !window_.Of(1049).empty(); }));
    if (c.endPlay) CAudioManager::EndPlay();
    // Run in both cases. After EndPlay it serves as a marker: its end shows that the task thread
    // has moved on past the first task.
    CAudioManager::RunTask(AudioTask{"", window_.hwnd, 1027, 0, 0, 0, 300, 50, false});
    ASSERT_TRUE(window_.PumpUntil([&] { return window_.Ended(1027); }));
    // One thread posts them all in order: once the second task has ended,
    // nothing of the first can still come.
    EXPECT_FALSE(window_.Ended(1049));
    bool secondStarted = false;
    // Walks the messages in order of arrival. Those of the first task may stand before the first
    // 1027 but not after it.
    for (const Message& m : window_.got) {
      if (m.msg == 1027) secondStarted = true;
      EXPECT_FALSE(secondStarted && m.msg == 1049) << "the first task went on";
    }
  }
}

// With nothing to count the task thread sleeps until a task comes; a task
// then still reaches it, and once it has ended the thread sleeps again.
TEST_F(AudioManagerTest, IdleTaskThreadWaitsForItsNextTaskWithoutWakingMeanwhile) {
  // SetUp has already started a thread. It is stopped before the snapshot, so that the one started
  // next counts as new and is the one measured.
  CAudioManager::StopTaskThread();
  const auto earlier = testsupport::ContextSwitchesOfOtherThreads();
  CAudioManager::StartTaskThread();
  EXPECT_LE(testsupport::SteadyWakeupsOfNewThreads(earlier, std::chrono::milliseconds(1000)), 1);
  CAudioManager::RunTask(AudioTask{"", window_.hwnd, 1027, 0, 0, 0, 100, 50, false});
  ASSERT_TRUE(window_.PumpUntil([&] { return window_.Ended(1027); }));
  // Measured against the same snapshot as before the task, so a thread that kept ticking every 50
  // ms after the end would show about twenty wakeups.
  EXPECT_LE(testsupport::SteadyWakeupsOfNewThreads(earlier, std::chrono::milliseconds(1000)), 1);
}

TEST_F(AudioManagerTest, AVideoIsOnlyTimed) {
  std::string tone = Tone("3");
  // The last value marks a video. Its given 400 ms count, not the three seconds of the file: four
  // ticks of 100 ms and the end make five messages, and IsPlaying stays false throughout.
  CAudioManager::RunTask(AudioTask{tone, window_.hwnd, 1124, 0, 0, 0, 400, 100, true});
  EXPECT_FALSE(CAudioManager::IsPlaying());
  ASSERT_TRUE(window_.PumpUntil([&] { return window_.Ended(1124); }));
  EXPECT_EQ(window_.Of(1124).size(), 5u);
}

TEST_F(AudioManagerTest, InTheReviewOnlyTheEndIsReportedToTheReviewWindow) {
  Receiver review;
  CAudioManager::SetLoginType(1);
  CAudioManager::SetReviewWindow(review.hwnd);
  // The task still names the exam window, but with login type 1 its six ticks are not sent there.
  // The review window gets one message with both parameters 0 when the time is up.
  CAudioManager::RunTask(AudioTask{"", window_.hwnd, 1124, 0, 0, 0, 300, 50, false});
  ASSERT_TRUE(review.PumpUntil([&] { return !review.Of(kReviewPlayEndMsg).empty(); }));
  EXPECT_EQ(review.got.size(), 1u);
  EXPECT_EQ(review.got[0].wParam, 0u);
  EXPECT_EQ(review.got[0].lParam, 0);
  window_.PumpUntil([] { return true; });
  EXPECT_TRUE(window_.got.empty());
}

TEST(AudioManagerVolume, PassesValuesInRangeToTheMachine) {
  ::setenv("SITE_VOLUME", "fake", 1);
  // The variable is needed only while Initialize picks the device, so it is removed straight
  // after.
  SpeakerVolume().Initialize();
  ::unsetenv("SITE_VOLUME");
  CAudioManager::SetVolume(35);
  EXPECT_EQ(CAudioManager::GetVolume(), 35);
  // Values just outside 0 to 100 are dropped, not clamped: the device stays at 35 and goes neither
  // to 100 nor to 0.
  for (int ignored : {101, -1}) {
    CAudioManager::SetVolume(ignored);
    EXPECT_EQ(media::FakeVolumeLevel(media::VolumeDevice::kOutput), 35);
  }
  SpeakerVolume().Release();
}

}  // namespace
