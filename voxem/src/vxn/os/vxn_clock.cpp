#include "voxem/src/vxn/os/vxn_clock.h"

#include <sys/time.h>

int64_t vxn_clock_unix_us() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

void vxn_clock_utc(time_t t, struct tm *out) { gmtime_r(&t, out); }
