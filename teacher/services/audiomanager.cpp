#include "teacher/services/audiomanager.h"

#include <glog/logging.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>
#include <thread>

#include "base/threadsafety.h"
#include "teacher/services/audioplay.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/foundation/msgcb.h"

namespace {

constexpr int32_t kDefaultTickMs = 50;

// The review window's task queue and the thread that counts its tasks down.
// The process has one; it owns its thread and joins it when stopped.
class AudioTasks {
 public:
  ~AudioTasks() { Stop(); }

  void Start() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    if (thread_.joinable()) return;
    running_ = true;
    thread_ = std::thread([this] { Run(); });
  }

  void Stop() EXCLUDES(mutex_) {
    std::thread ending;
    {
      MutexLock lock(mutex_);
      running_ = false;
      ending = std::move(thread_);
    }
    wake_.NotifyAll();
    if (ending.joinable()) ending.join();
  }

  void Push(const AudioTask& task) EXCLUDES(mutex_) {
    {
      MutexLock lock(mutex_);
      queue_.push_back(task);
    }
    // Only an idle thread waits for this; one that counts takes the task at
    // its next step.
    wake_.NotifyAll();
  }

 private:
  bool TakeNext(AudioTask* task) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    if (queue_.empty()) return false;
    *task = std::move(queue_.front());
    queue_.pop_front();
    return true;
  }

  // Sleeps one counting step, or less when told to stop; false once stopped.
  bool SleepStep(int32_t ms) EXCLUDES(mutex_) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    MutexLock lock(mutex_);
    while (running_ && wake_.WaitUntil(mutex_, until)) {
    }
    return running_;
  }

  // With nothing to count, waits until a task comes or the thread is told
  // to stop, without waking in between; false once stopped.
  bool WaitForTask() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    while (running_ && queue_.empty()) wake_.Wait(mutex_);
    return running_;
  }

  bool Running() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return running_;
  }

  // Counts the current task by one step; true when its time is up.
  static bool CountStep(AudioTask& current, int32_t step) {
    if (current.duration == 0) return false;
    if (current.elapsed < current.duration) {
      current.elapsed += step;
      return false;
    }
    return true;
  }

  void Run() {
    AudioTask current;
    int32_t step = kDefaultTickMs;
    bool running = Running();
    while (running) {
      AudioTask next;
      if (TakeNext(&next)) {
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
      running = current.duration == 0 ? WaitForTask() : SleepStep(step);
    }
  }

  Mutex mutex_;
  CondVar wake_;
  std::deque<AudioTask> queue_ GUARDED_BY(mutex_);
  bool running_ GUARDED_BY(mutex_) = false;
  // Joined outside the lock, once taken out of here under it.
  std::thread thread_ GUARDED_BY(mutex_);
};

AudioTasks& Tasks() {
  static AudioTasks tasks;
  return tasks;
}

}  // namespace

void StartAudioThread() { Tasks().Start(); }

void StopAudioThread() { Tasks().Stop(); }

void PushAudioTask(const AudioTask& task) { Tasks().Push(task); }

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
  StopAndReleaseAudio();
  PushAudioTask(AudioTask());
}
