#include "teacher/services/audioplay.h"

#include <glog/logging.h>

#include <memory>

#include "base/threadsafety.h"
#include "platform/media/player.h"

namespace {

constexpr int kDefaultSeconds = 10;

// The process's one player: the sound being played, none between a release
// and the next playback. Each public step takes the lock once; the steps
// that others are made of run with it held.
class AudioPlayer {
 public:
  void Init() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    InitHeld();
  }
  void Release() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    ReleaseHeld();
  }
  void Stop() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    StopHeld();
  }
  void StopAndRelease() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    StopHeld();
    ReleaseHeld();
  }
  int Play(const std::string& path) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    ReleaseHeld();
    InitHeld();
    bool opened = player_ && player_->Open(path);
    int seconds = opened ? player_->DurationSeconds() : 0;
    if (seconds == 0) {
      LOG(INFO) << "duration is 0!use default duration";
      seconds = kDefaultSeconds;
    }
    if (opened) player_->Run();
    return seconds;
  }

 private:
  void InitHeld() REQUIRES(mutex_) {
    if (!media::InitMedia()) {
      LOG(INFO) << "音频初始化失败！！";
      return;
    }
    player_ = std::make_unique<media::Player>();
    LOG(INFO) << "音频初始化成功！";
  }
  void ReleaseHeld() REQUIRES(mutex_) {
    if (player_) {
      player_.reset();
      LOG(INFO) << "释放g_graph_builder成功！";
    }
    LOG(INFO) << "释放音频成功！";
  }
  void StopHeld() REQUIRES(mutex_) {
    if (player_) {
      player_->Stop();
      LOG(INFO) << "g_media_control stop success";
    }
  }

  Mutex mutex_;
  std::unique_ptr<media::Player> player_ GUARDED_BY(mutex_);
};

AudioPlayer& Player() {
  static AudioPlayer player;
  return player;
}

}  // namespace

void InitAudio() { Player().Init(); }

void ReleaseAudio() { Player().Release(); }

void StopAudio() { Player().Stop(); }

void StopAndReleaseAudio() { Player().StopAndRelease(); }

int PlayAudio(const std::string& path) { return Player().Play(path); }
