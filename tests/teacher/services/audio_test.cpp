// Audio prompts: the counting thread's end messages to the review window,
// and the player's lengths on generated WAV files (null sink).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/win/window.h"
#include "teacher/services/audiomanager.h"
#include "teacher/services/audioplay.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/foundation/msgcb.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"
#include "tests/support/wakeups.h"

namespace {

using Clock = std::chrono::steady_clock;

class AudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SITE_AUDIO_SINK", "null", 1);
    dir_ = tmp_.path();
    window_ = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    ASSERT_NE(window_, 0u);
    g_hConsultWnd = window_;
    StartAudioThread();
  }
  void TearDown() override {
    EndPlay();
    // Let the thread take the stop task so nothing is left for the next test.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    StopAudioThread();
    g_hConsultWnd = 0;
    DestroyWindow(window_);
  }

  std::string Tone(const std::string& seconds) {
    std::string path = dir_ + "/tone-" + seconds + ".wav";
    std::string command = "sox -n -r 16000 -c 1 -b 16 '" + path + "' synth " + seconds + " sine 440 2>/dev/null";
    return std::system(command.c_str()) == 0 ? path : std::string();
  }

  // PlayEndCb messages taken from the review window's queue now.
  int TakeEnds() {
    int ends = 0;
    MSG msg;
    while (PeekMessage(&msg, window_, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_CONSULTWND_CB && msg.wParam == PlayEndCb && msg.lParam == 0) ++ends;
    }
    return ends;
  }

  // PlayEndCb messages that reach the review window: waits for `awaited` of
  // them (the thread counts a sound's length in steps, which a busy machine
  // stretches), then looks `moreMs` longer for any that should not come.
  int CountEnds(int awaited, int moreMs) {
    int ends = 0;
    testsupport::WaitUntil(
        [&] {
          ends += TakeEnds();
          return ends >= awaited;
        },
        testsupport::kPatience, std::chrono::milliseconds(5));
    const auto until = Clock::now() + std::chrono::milliseconds(moreMs);
    while (Clock::now() < until) {
      ends += TakeEnds();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ends + TakeEnds();
  }

  testsupport::TempDir tmp_;
  std::string dir_;
  HWND window_ = 0;
};

AudioTask Counted(const std::string& path, int32_t duration, int32_t tick) {
  AudioTask task;
  task.path = path;
  task.duration = duration;
  task.tick = tick;
  return task;
}

TEST_F(AudioTest, CountedTaskPostsOneEndToTheReviewWindow) {
  PushAudioTask(Counted("a.wav", 100, 10));
  EXPECT_EQ(CountEnds(1, 400), 1);
}

// With nothing to count the thread sleeps until a task comes (the console
// is idle most of a day); a task then still reaches it.
TEST_F(AudioTest, IdleThreadWaitsForItsNextTaskWithoutWakingMeanwhile) {
  StopAudioThread();
  const auto earlier = testsupport::ContextSwitchesOfOtherThreads();
  StartAudioThread();
  EXPECT_LE(testsupport::SteadyWakeupsOfNewThreads(earlier, std::chrono::milliseconds(1000)), 1);
  PushAudioTask(Counted("a.wav", 50, 10));
  EXPECT_EQ(CountEnds(1, 400), 1);
  EXPECT_LE(testsupport::SteadyWakeupsOfNewThreads(earlier, std::chrono::milliseconds(1000)), 1);
}

TEST_F(AudioTest, StopTaskEndsTheCountWithoutAnEnd) {
  PushAudioTask(Counted("a.wav", 500, 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  PushAudioTask(AudioTask());
  EXPECT_EQ(CountEnds(0, 1000), 0);
}

TEST_F(AudioTest, NewerTaskReplacesTheOneBeingCounted) {
  // Were the long first task kept, nothing would end within the wait.
  PushAudioTask(Counted("first.wav", 600000, 10));
  PushAudioTask(Counted("second.wav", 100, 10));
  EXPECT_EQ(CountEnds(1, 400), 1);
}

TEST_F(AudioTest, PlayAudioGivesWholeSecondsAndTenForWhatCannotPlay) {
  std::string text = dir_ + "/notes.wav";
  std::ofstream(text) << "not a sound";
  struct Case {
    std::string path;
    int seconds;
  } cases[] = {{Tone("0.4"), 1}, {Tone("2.5"), 3}, {text, 10}, {dir_ + "/missing.wav", 10}, {"", 10}};
  for (const Case& c : cases) {
    EXPECT_EQ(PlayAudio(c.path), c.seconds) << c.path;
  }
  ReleaseAudio();
}

TEST_F(AudioTest, PlayedFileEndsWithPlayEndAfterItsLength) {
  std::string tone = Tone("0.4");
  ASSERT_FALSE(tone.empty());
  AudioTask task;
  task.path = tone;
  StartPlay(task);  // counts 1000 ms
  EXPECT_EQ(CountEnds(1, 400), 1);
}

TEST_F(AudioTest, EndPlayWhileASoundIsCountedPostsNoEnd) {
  std::string tone = Tone("0.4");
  ASSERT_FALSE(tone.empty());
  AudioTask task;
  task.path = tone;
  StartPlay(task);
  EndPlay();
  EXPECT_EQ(CountEnds(0, 1600), 0);
}

TEST_F(AudioTest, EndIsDroppedWhenTheReviewWindowIsGone) {
  g_hConsultWnd = 0;
  PushAudioTask(Counted("a.wav", 50, 10));
  EXPECT_EQ(CountEnds(0, 400), 0);
  // The thread goes on counting the next sound.
  g_hConsultWnd = window_;
  PushAudioTask(Counted("b.wav", 50, 10));
  EXPECT_EQ(CountEnds(1, 400), 1);
}

}  // namespace
