// The machine's playback (output) and recording (input) volume, in percent.
//
// Where a sound server runs (it speaks the pulse protocol, which PipeWire
// serves too) the default sink's or source's volume is used; else the ALSA
// mixer's "Master" or "Capture" control of the default card. With neither,
// reads give -1 and changes are refused. The site setting "volume" may name
// "fake" (a level kept in this process, for tests; it starts at the site
// setting "fake_volume_level", else 50) or "none".
#pragma once

#include <memory>
#include <string>

namespace media {

enum class VolumeDevice { kOutput, kInput };

class Volume {
 public:
  virtual ~Volume() = default;
  // 0 to 100; -1 when there is no volume to read.
  virtual int Get() = 0;
  // False for a value outside 0 to 100 (nothing changes) or when it fails.
  virtual bool Set(int percent) = 0;
  // "pulse", "alsa", "fake" or "none".
  virtual std::string Kind() const = 0;
};

// The volume of the device as the site and the machine allow (see above).
std::unique_ptr<Volume> OpenVolume(VolumeDevice device);
// The sound server's volume; null when no server answers.
std::unique_ptr<Volume> OpenPulseVolume(VolumeDevice device);
// The ALSA mixer's volume of a card ("default"); null when it has no control.
std::unique_ptr<Volume> OpenAlsaVolume(VolumeDevice device, const std::string& card = "default");
// No volume at all: -1, and every change refused.
std::unique_ptr<Volume> NoVolume();

// The fake's level of each device is shared by every fake of this process,
// so a test sees what the code under test set. Starts at 50.
std::unique_ptr<Volume> OpenFakeVolume(VolumeDevice device);
int FakeVolumeLevel(VolumeDevice device);
void SetFakeVolumeLevel(VolumeDevice device, int percent);

}  // namespace media
