#include "Student/audiomanager.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <thread>

#include "base/threadsafety.h"
#include "Student/daylog.h"
#include "Student/speakervolume.h"
#include "platform/media/player.h"

namespace {

constexpr int kIdleTickMs = 50;

media::Player& ThePlayer() {
  static media::Player player;
  return player;
}

Mutex g_queueLock;
std::deque<AudioTask> g_queue GUARDED_BY(g_queueLock);
std::atomic<bool> g_running{false};
// Wakes the task thread to end it, or when it is idle (nothing to count) for
// a new task; while it counts, tasks wait for the next tick.
CondVar g_wake;
std::atomic<int> g_loginType{0};
std::atomic<HWND> g_reviewWnd{0};
std::thread g_taskThread;

}  // namespace

void CAudioManager::StartTaskThread() {
  // A thread still running when the program ends would end it with a crash.
  static const bool stopAtExit = std::atexit([] { CAudioManager::StopTaskThread(); }) == 0;
  (void)stopAtExit;
  if (g_running.exchange(true)) return;
  g_taskThread = std::thread(&CAudioManager::TaskLoop);
}

void CAudioManager::StopTaskThread() {
  {
    MutexLock guard(g_queueLock);
    g_running = false;
  }
  g_wake.NotifyAll();
  if (g_taskThread.joinable()) g_taskThread.join();
  MutexLock guard(g_queueLock);
  g_queue.clear();
}

void CAudioManager::SetLoginType(int loginType) { g_loginType = loginType; }
void CAudioManager::SetReviewWindow(HWND reviewWnd) { g_reviewWnd = reviewWnd; }
bool CAudioManager::IsPlaying() { return ThePlayer().IsOpen(); }

int CAudioManager::OpenAndRun(const std::string& path) {
  media::Player& player = ThePlayer();
  if (player.IsOpen()) {
    player.Close();
    LogInfo("释放音频成功！");
  }
  if (!media::InitMedia()) {
    LogError("音频初始化失败！！");
    return kDefaultAudioSeconds;
  }
  LogInfo("音频初始化成功！");
  int seconds = 0;
  if (player.Open(path)) seconds = player.DurationSeconds();
  if (seconds == 0) {
    LogError("duration is 0!use default duration");
    seconds = kDefaultAudioSeconds;
  }
  player.Run();
  return seconds;
}

void CAudioManager::StartPlay(const std::string& path) {
  int loginType = g_loginType;
  if (loginType != 0 && loginType != 1) return;
  if (path.empty()) {
    LogError("func[StartPlay]: empty audio file name!");
    return;
  }
  OpenAndRun(path);
  LogInfo("start play audio : " + path);
}

void CAudioManager::RunTask(AudioTask task) {
  if (!task.filePath.empty()) {
    task.elapsedMs = 0;
    if (!task.timerOnly) {
      task.durationMs = OpenAndRun(task.filePath) * 1000;
      LogInfo(task.filePath + " duration: " + std::to_string(task.durationMs));
    }
    LogInfo("start play audio : " + task.filePath);
  }
  {
    MutexLock guard(g_queueLock);
    g_queue.push_back(std::move(task));
  }
  g_wake.NotifyAll();
}

void CAudioManager::EndPlay() {
  LogInfo("EndPlay: stop and release audio recource");
  media::Player& player = ThePlayer();
  if (player.IsOpen()) {
    player.Stop();
    LogInfo("g_media_control stop success");
    player.Close();
    LogInfo("释放音频成功！");
  }
  {
    MutexLock guard(g_queueLock);
    g_queue.push_back(AudioTask{});
  }
  g_wake.NotifyAll();
}

int CAudioManager::GetVolume() { return SpeakerVolume().GetVolume(); }

void CAudioManager::SetVolume(int percent) {
  if (percent >= 0 && percent <= 100) SpeakerVolume().SetVolume(percent);
}

void CAudioManager::TaskLoop() {
  AudioTask current;
  int tick = kIdleTickMs;
  while (g_running) {
    {
      MutexLock guard(g_queueLock);
      if (!g_queue.empty()) {
        current = std::move(g_queue.front());
        g_queue.pop_front();
        tick = current.tickMs < 1 ? kIdleTickMs : current.tickMs;
        LogInfo(current.filePath.empty() ? "stop audio task " : "run audio task: " + current.filePath);
      }
    }
    if (current.durationMs != 0) {
      const bool review = g_loginType == 1;
      if (current.elapsedMs >= current.durationMs) {
        if (review) {
          ::PostMessage(g_reviewWnd, kReviewPlayEndMsg, 0, 0);
        } else {
          ::PostMessage(current.hWnd, current.msg, 0, 100);
        }
        LogInfo("finish audio task : " + current.filePath);
        current = AudioTask{};
        tick = kIdleTickMs;
      } else {
        if (!review) {
          int remain = (current.durationMs - current.elapsedMs + 999) / 1000;
          int percent = static_cast<int>(static_cast<int64_t>(current.elapsedMs) * 100 / current.durationMs);
          ::PostMessage(current.hWnd, current.msg, static_cast<WPARAM>(remain), percent);
        }
        current.elapsedMs += tick;
      }
    }
    MutexLock lock(g_queueLock);
    if (current.durationMs == 0) {
      while (g_running && g_queue.empty()) g_wake.Wait(g_queueLock);
    } else {
      const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(tick);
      while (g_running && g_wake.WaitUntil(g_queueLock, due)) {
      }
    }
  }
}
