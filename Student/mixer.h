// The recording volume of the machine's input, owned by each window that
// records.
#pragma once

#include <memory>

#include "platform/media/volume.h"

class CMixer {
 public:
  CMixer();
  // Sets the input's volume in percent; false when out of range or there is
  // no input volume.
  bool SetRecordVolume(int percent);
  int GetRecordVolume();

 private:
  std::unique_ptr<media::Volume> volume_;
};
