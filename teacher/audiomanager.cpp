#include "teacher/audiomanager.h"

#include <glog/logging.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

#include "teacher/audioplay.h"
#include "teacher/globalstate.h"
#include "teacher/lock.h"
#include "teacher/msgcb.h"

namespace {

constexpr int32_t kDefaultTickMs = 50;

CCriticalSectionLock g_audioQueueLock;
std::deque<AudioTask> g_audioQueue;

std::atomic<bool> g_audioRunning{false};
std::thread g_audioThread;
std::mutex g_threadLock;  // guards g_audioThread between start and stop
// Wakes the thread's sleep when it is told to stop.
std::mutex g_sleepLock;
std::condition_variable g_sleepWake;

bool TakeNextTask(AudioTask* task) {
  g_audioQueueLock.Lock();
  bool found = !g_audioQueue.empty();
  if (found) {
    *task = std::move(g_audioQueue.front());
    g_audioQueue.pop_front();
  }
  g_audioQueueLock.Unlock();
  return found;
}

void SleepStep(int32_t ms) {
  std::unique_lock<std::mutex> lock(g_sleepLock);
  g_sleepWake.wait_for(lock, std::chrono::milliseconds(ms), [] { return !g_audioRunning.load(); });
}

// Counts the current task by one step; true when its time is up.
bool CountStep(AudioTask& current, int32_t step) {
  if (current.duration == 0) return false;
  if (current.elapsed < current.duration) {
    current.elapsed += step;
    return false;
  }
  return true;
}

void AudioTaskThread() {
  AudioTask current;
  int32_t step = kDefaultTickMs;
  while (g_audioRunning.load()) {
    AudioTask next;
    if (TakeNextTask(&next)) {
      current = std::move(next);
      step = current.tick > 0 ? current.tick : kDefaultTickMs;
      if (current.path.empty()) {
        LOG(INFO) << "stop audio task ";
      } else {
        LOG(INFO) << "run audio task: " << current.path;
      }
    }
    if (CountStep(current, step)) {
      PostMessage(g_hConsultWnd.load(), WM_CONSULTWND_CB, PlayEndCb, 0);
      LOG(INFO) << "finish audio task : " << current.path;
      current = AudioTask();
      step = kDefaultTickMs;
    }
    SleepStep(step);
  }
}

}  // namespace

void StartAudioThread() {
  std::lock_guard<std::mutex> guard(g_threadLock);
  if (g_audioThread.joinable()) return;
  g_audioRunning = true;
  g_audioThread = std::thread(AudioTaskThread);
}

void StopAudioThread() {
  std::lock_guard<std::mutex> guard(g_threadLock);
  {
    std::lock_guard<std::mutex> sleep(g_sleepLock);
    g_audioRunning = false;
  }
  g_sleepWake.notify_all();
  if (g_audioThread.joinable()) g_audioThread.join();
}

void PushAudioTask(const AudioTask& task) {
  g_audioQueueLock.Lock();
  g_audioQueue.push_back(task);
  g_audioQueueLock.Unlock();
}

void StartPlay(AudioTask task) {
  if (!task.path.empty()) {
    task.elapsed = 0;
    // Kept within the task's 32-bit milliseconds however long the file says
    // it is.
    int64_t ms = static_cast<int64_t>(PlayAudio(task.path)) * 1000;
    task.duration = static_cast<int32_t>(std::min<int64_t>(ms, std::numeric_limits<int32_t>::max()));
    LOG(INFO) << task.path << " duration: " << task.duration;
    LOG(INFO) << "start play audio : " << task.path;
  }
  PushAudioTask(task);
}

void EndPlay() {
  LOG(INFO) << "EndPlay: stop and release audio recource";
  AudioPlayerLock().Lock();
  StopAudio();
  ReleaseAudio();
  AudioPlayerLock().Unlock();
  PushAudioTask(AudioTask());
}
