/*
 * Reads and sets the output volume through a shared object that opens its device on first use.
 */
#include "Student/speakervolume.h"

int g_speakerVolume = 0;
int g_recordVolume = 50;

void CSpeakerVolume::Initialize() { volume_ = media::OpenVolume(media::VolumeDevice::kOutput); }

int CSpeakerVolume::GetVolume() {
  if (!volume_) Initialize();
  return volume_->Get();
}

bool CSpeakerVolume::SetVolume(int percent) {
  if (percent < 0 || percent > 100) return false;
  if (!volume_) Initialize();
  return volume_->Set(percent);
}

// The next get or set opens the device again.
void CSpeakerVolume::Release() { volume_.reset(); }

CSpeakerVolume& SpeakerVolume() {
  static CSpeakerVolume volume;
  return volume;
}
