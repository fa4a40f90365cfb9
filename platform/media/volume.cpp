#include "platform/media/volume.h"

#include <alsa/asoundlib.h>
#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/win/site.h"

namespace media {

namespace {

bool InRange(int percent) { return percent >= 0 && percent <= 100; }

class NoneVolume : public Volume {
 public:
  int Get() override { return -1; }
  bool Set(int) override { return false; }
  std::string Kind() const override { return "none"; }
};

std::atomic<int> g_fakeLevels[2] = {50, 50};

class FakeVolume : public Volume {
 public:
  explicit FakeVolume(VolumeDevice device) : device_(device) {}
  int Get() override { return FakeVolumeLevel(device_); }
  bool Set(int percent) override {
    if (!InRange(percent)) return false;
    SetFakeVolumeLevel(device_, percent);
    return true;
  }
  std::string Kind() const override { return "fake"; }

 private:
  VolumeDevice device_;
};

// ---- Sound server ------------------------------------------------------------

class PulseVolume : public Volume {
 public:
  explicit PulseVolume(VolumeDevice device) : device_(device) {}
  ~PulseVolume() override {
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_stop(loop_);
    if (context_ != nullptr) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    pa_threaded_mainloop_free(loop_);
  }

  bool Connect() {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return false;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "student volume");
    if (context_ == nullptr) return false;
    pa_context_set_state_callback(context_, &PulseVolume::OnState, this);
    // Never start a server of our own: only one that runs counts.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    if (pa_threaded_mainloop_start(loop_) < 0) return false;
    pa_threaded_mainloop_lock(loop_);
    bool ready = WaitLocked([this] {
      pa_context_state_t state = pa_context_get_state(context_);
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    ready = ready && pa_context_get_state(context_) == PA_CONTEXT_READY;
    pa_threaded_mainloop_unlock(loop_);
    return ready;
  }

  int Get() override {
    pa_cvolume volume;
    if (!Read(&volume)) return -1;
    return static_cast<int>((static_cast<uint64_t>(pa_cvolume_avg(&volume)) * 100 + PA_VOLUME_NORM / 2) /
                            PA_VOLUME_NORM);
  }

  bool Set(int percent) override {
    if (!InRange(percent)) return false;
    pa_cvolume volume;
    if (!Read(&volume)) return false;
    pa_cvolume_set(&volume, volume.channels,
                   static_cast<pa_volume_t>(static_cast<uint64_t>(percent) * PA_VOLUME_NORM / 100));
    pa_threaded_mainloop_lock(loop_);
    done_ = false;
    success_ = false;
    pa_operation* op =
        device_ == VolumeDevice::kOutput
            ? pa_context_set_sink_volume_by_name(context_, "@DEFAULT_SINK@", &volume, &PulseVolume::OnSuccess, this)
            : pa_context_set_source_volume_by_name(context_, "@DEFAULT_SOURCE@", &volume, &PulseVolume::OnSuccess,
                                                   this);
    bool ok = Finish(op) && success_;
    pa_threaded_mainloop_unlock(loop_);
    return ok;
  }

  std::string Kind() const override { return "pulse"; }

 private:
  static void OnState(pa_context*, void* data) {
    pa_threaded_mainloop_signal(static_cast<PulseVolume*>(data)->loop_, 0);
  }
  static void OnSuccess(pa_context*, int success, void* data) {
    auto* self = static_cast<PulseVolume*>(data);
    self->success_ = success != 0;
    self->done_ = true;
    pa_threaded_mainloop_signal(self->loop_, 0);
  }
  static void OnSink(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* self = static_cast<PulseVolume*>(data);
    if (eol == 0 && info != nullptr) {
      self->volume_ = info->volume;
      self->success_ = true;
    }
    if (eol != 0) self->Done();
  }
  static void OnSource(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* self = static_cast<PulseVolume*>(data);
    if (eol == 0 && info != nullptr) {
      self->volume_ = info->volume;
      self->success_ = true;
    }
    if (eol != 0) self->Done();
  }
  void Done() {
    done_ = true;
    pa_threaded_mainloop_signal(loop_, 0);
  }

  // Waits on the loop's condition, its lock held. The loop signals on every
  // change of the connection and on every answer; a server that goes away
  // fails the connection and so ends every wait.
  template <typename Pred>
  bool WaitLocked(Pred ready) {
    while (!ready()) {
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return false;
      pa_threaded_mainloop_wait(loop_);
    }
    return true;
  }

  bool Finish(pa_operation* op) {
    if (op == nullptr) return false;
    bool ok = WaitLocked([this, op] { return done_ || pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    if (!done_) pa_operation_cancel(op);
    pa_operation_unref(op);
    return ok && done_;
  }

  bool Read(pa_cvolume* out) {
    pa_threaded_mainloop_lock(loop_);
    done_ = false;
    success_ = false;
    pa_operation* op =
        device_ == VolumeDevice::kOutput
            ? pa_context_get_sink_info_by_name(context_, "@DEFAULT_SINK@", &PulseVolume::OnSink, this)
            : pa_context_get_source_info_by_name(context_, "@DEFAULT_SOURCE@", &PulseVolume::OnSource, this);
    bool ok = Finish(op) && success_ && pa_cvolume_valid(&volume_);
    if (ok) *out = volume_;
    pa_threaded_mainloop_unlock(loop_);
    return ok;
  }

  VolumeDevice device_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  // Written by the loop's callbacks under its lock.
  pa_cvolume volume_{};
  bool done_ = false;
  bool success_ = false;
};

// ---- ALSA mixer --------------------------------------------------------------

class AlsaVolume : public Volume {
 public:
  AlsaVolume(VolumeDevice device, std::string card) : device_(device), card_(std::move(card)) {}
  ~AlsaVolume() override {
    if (mixer_ != nullptr) snd_mixer_close(mixer_);
  }

  bool Open() {
    if (snd_mixer_open(&mixer_, 0) < 0) return false;
    if (snd_mixer_attach(mixer_, card_.c_str()) < 0 || snd_mixer_selem_register(mixer_, nullptr, nullptr) < 0 ||
        snd_mixer_load(mixer_) < 0) {
      return false;
    }
    snd_mixer_selem_id_t* id = nullptr;
    snd_mixer_selem_id_alloca(&id);
    snd_mixer_selem_id_set_index(id, 0);
    snd_mixer_selem_id_set_name(id, device_ == VolumeDevice::kOutput ? "Master" : "Capture");
    element_ = snd_mixer_find_selem(mixer_, id);
    if (element_ == nullptr) return false;
    int got = device_ == VolumeDevice::kOutput ? snd_mixer_selem_get_playback_volume_range(element_, &min_, &max_)
                                               : snd_mixer_selem_get_capture_volume_range(element_, &min_, &max_);
    return got == 0 && max_ > min_;
  }

  int Get() override {
    long value = 0;
    snd_mixer_handle_events(mixer_);
    int got = device_ == VolumeDevice::kOutput
                  ? snd_mixer_selem_get_playback_volume(element_, SND_MIXER_SCHN_FRONT_LEFT, &value)
                  : snd_mixer_selem_get_capture_volume(element_, SND_MIXER_SCHN_FRONT_LEFT, &value);
    if (got < 0) return -1;
    return static_cast<int>(((value - min_) * 100 + (max_ - min_) / 2) / (max_ - min_));
  }

  bool Set(int percent) override {
    if (!InRange(percent)) return false;
    long value = min_ + (max_ - min_) * percent / 100;
    int set = device_ == VolumeDevice::kOutput ? snd_mixer_selem_set_playback_volume_all(element_, value)
                                               : snd_mixer_selem_set_capture_volume_all(element_, value);
    return set == 0;
  }

  std::string Kind() const override { return "alsa"; }

 private:
  VolumeDevice device_;
  std::string card_;
  snd_mixer_t* mixer_ = nullptr;
  snd_mixer_elem_t* element_ = nullptr;
  long min_ = 0, max_ = 0;
};

}  // namespace

std::unique_ptr<Volume> NoVolume() { return std::make_unique<NoneVolume>(); }

std::unique_ptr<Volume> OpenFakeVolume(VolumeDevice device) { return std::make_unique<FakeVolume>(device); }

int FakeVolumeLevel(VolumeDevice device) { return g_fakeLevels[device == VolumeDevice::kOutput ? 0 : 1]; }

void SetFakeVolumeLevel(VolumeDevice device, int percent) {
  g_fakeLevels[device == VolumeDevice::kOutput ? 0 : 1] = percent;
}

std::unique_ptr<Volume> OpenPulseVolume(VolumeDevice device) {
  auto volume = std::make_unique<PulseVolume>(device);
  if (!volume->Connect()) return nullptr;
  return volume;
}

std::unique_ptr<Volume> OpenAlsaVolume(VolumeDevice device, const std::string& card) {
  auto volume = std::make_unique<AlsaVolume>(device, card);
  if (!volume->Open()) return nullptr;
  return volume;
}

std::unique_ptr<Volume> OpenVolume(VolumeDevice device) {
  std::string kind = SiteSetting("volume", "auto");
  if (kind == "fake") {
    // A test may start the fake elsewhere than at 50, once per process.
    static std::once_flag start;
    std::call_once(start, [] {
      const std::string level = SiteSetting("fake_volume_level", "");
      if (level.empty()) return;
      SetFakeVolumeLevel(VolumeDevice::kOutput, std::atoi(level.c_str()));
      SetFakeVolumeLevel(VolumeDevice::kInput, std::atoi(level.c_str()));
    });
    return OpenFakeVolume(device);
  }
  if (kind == "none") return NoVolume();
  if (auto pulse = OpenPulseVolume(device)) return pulse;
  if (auto alsa = OpenAlsaVolume(device)) return alsa;
  return NoVolume();
}

}  // namespace media
