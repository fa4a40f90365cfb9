#include "voxem/src/vxn/os/vxn_random.h"

#include <mutex>
#include <random>

uint32_t vxn_random32() {
  static std::mutex mutex;
  static std::mt19937 gen{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mutex);
  return static_cast<uint32_t>(gen());
}
