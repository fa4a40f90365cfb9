#include "Student/mixer.h"

CMixer::CMixer() : volume_(media::OpenVolume(media::VolumeDevice::kInput)) {}

bool CMixer::SetRecordVolume(int percent) { return volume_->Set(percent); }

int CMixer::GetRecordVolume() { return volume_->Get(); }
