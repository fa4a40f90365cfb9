#include "voxem/src/vxn/engine/vxn_evalid.h"

#include "voxem/src/vxn/os/vxn_sysinfo.h"

#include <atomic>
#include <cstdio>
#include <ctime>

void vxn_evalid_format(char out[25], uint32_t seconds, const char *host, uint32_t pid, uint32_t counter) {
  uint32_t hash = 0;
  for (const char *p = host; p && *p; ++p)
    hash = hash * 31 + static_cast<uint32_t>(static_cast<int>(static_cast<signed char>(*p)));
  unsigned char b[12] = {
      static_cast<unsigned char>(seconds >> 24), static_cast<unsigned char>(seconds >> 16),
      static_cast<unsigned char>(seconds >> 8),  static_cast<unsigned char>(seconds),
      static_cast<unsigned char>(hash >> 16),    static_cast<unsigned char>(hash >> 8),
      static_cast<unsigned char>(hash),          static_cast<unsigned char>(pid >> 8),
      static_cast<unsigned char>(pid),           static_cast<unsigned char>(counter >> 16),
      static_cast<unsigned char>(counter >> 8),  static_cast<unsigned char>(counter),
  };
  for (int i = 0; i < 12; i++) snprintf(out + 2 * i, 3, "%02x", b[i]);
}

void vxn_evalid_make(char out[25]) {
  static std::atomic<uint32_t> counter{0};
  uint32_t n = (counter.fetch_add(1) + 1) & 0xFFFFFF;
  char host[256] = "";
  vxn_sysinfo_host_name(host, sizeof host);
  vxn_evalid_format(out, static_cast<uint32_t>(time(nullptr)), host, vxn_sysinfo_process_id(), n);
}
