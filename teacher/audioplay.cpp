#include "teacher/audioplay.h"

#include <glog/logging.h>

#include <memory>

#include "platform/media/player.h"

namespace {

// The sound being played; none between a release and the next playback.
std::unique_ptr<media::Player> g_media_player;

constexpr int kDefaultSeconds = 10;

class PlayerGuard {
 public:
  PlayerGuard() { AudioPlayerLock().Lock(); }
  ~PlayerGuard() { AudioPlayerLock().Unlock(); }
  PlayerGuard(const PlayerGuard&) = delete;
  PlayerGuard& operator=(const PlayerGuard&) = delete;
};

}  // namespace

CCriticalSectionLock& AudioPlayerLock() {
  static CCriticalSectionLock lock;
  return lock;
}

void InitAudio() {
  PlayerGuard guard;
  if (!media::InitMedia()) {
    LOG(INFO) << "音频初始化失败！！";
    return;
  }
  g_media_player = std::make_unique<media::Player>();
  LOG(INFO) << "音频初始化成功！";
}

void ReleaseAudio() {
  PlayerGuard guard;
  if (g_media_player) {
    g_media_player.reset();
    LOG(INFO) << "释放g_graph_builder成功！";
  }
  LOG(INFO) << "释放音频成功！";
}

void StopAudio() {
  PlayerGuard guard;
  if (g_media_player) {
    g_media_player->Stop();
    LOG(INFO) << "g_media_control stop success";
  }
}

int PlayAudio(const std::string& path) {
  PlayerGuard guard;
  ReleaseAudio();
  InitAudio();
  bool opened = g_media_player && g_media_player->Open(path);
  int seconds = opened ? g_media_player->DurationSeconds() : 0;
  if (seconds == 0) {
    LOG(INFO) << "duration is 0!use default duration";
    seconds = kDefaultSeconds;
  }
  if (opened) g_media_player->Run();
  return seconds;
}
