#include "voxem/src/vxn/os/vxn_sysinfo.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/utsname.h>
#include <unistd.h>

void vxn_sysinfo_versions(const char *release, char *os_version, int ov_size, char *os, int os_size) {
  int major = 0, minor = 0, build = 0;
  if (sscanf(release, "%d.%d.%d", &major, &minor, &build) < 2) {
    os_version[0] = os[0] = '\0';
    return;
  }
  snprintf(os_version, ov_size, "%d.%d(%d)", major, minor, build);
  snprintf(os, os_size, "%s%d", os_version, 1);  // 1: a workstation
}

int vxn_sysinfo_arch_number(const char *machine) {
  if (strcmp(machine, "x86_64") == 0 || strcmp(machine, "amd64") == 0) return 8664;
  if (strcmp(machine, "i386") == 0) return 386;
  if (strcmp(machine, "i486") == 0) return 486;
  if (strcmp(machine, "i586") == 0 || strcmp(machine, "i686") == 0) return 586;
  return 0;
}

const vxn_sysinfo *vxn_sysinfo_get() {
  static vxn_sysinfo info;
  static std::once_flag once;
  std::call_once(once, [] {
    memset(&info, 0, sizeof info);
    info.version = VXN_SDK_VERSION;
    info.source = 7;
    info.protocol = 1;
    info.product = "";
    utsname u;
    if (uname(&u) == 0) {
      snprintf(info.arch, sizeof info.arch, "%d", vxn_sysinfo_arch_number(u.machine));
      vxn_sysinfo_versions(u.release, info.os_version, sizeof info.os_version, info.os, sizeof info.os);
    }
  });
  return &info;
}

void vxn_sysinfo_host_name(char *out, size_t size) {
  if (size == 0) return;
  if (gethostname(out, size - 1) != 0) out[0] = '\0';
  out[size - 1] = '\0';
}

uint32_t vxn_sysinfo_process_id() { return static_cast<uint32_t>(getpid()); }
