// What the connect message tells the service about this library and machine.
#pragma once
#include <cstddef>
#include <cstdint>

struct vxn_sysinfo {
  int version;  // 1.0.8 packed as 1 << 24 | 0 << 16 | 8 << 8
  unsigned char source;
  unsigned char protocol;
  char arch[20];
  char os[20];
  char os_version[64];
  const char *product;
};

enum { VXN_SDK_VERSION = (1 << 24) | (0 << 16) | (8 << 8) };

// Filled once per process.
const vxn_sysinfo *vxn_sysinfo_get();
// The machine's host name, cut to size - 1 characters; "" when unknown.
void vxn_sysinfo_host_name(char *out, size_t size);
uint32_t vxn_sysinfo_process_id();
// Splits a kernel release such as "6.1.0-18-amd64" into "6.1(0)" and the os text "6.1(0)1".
void vxn_sysinfo_versions(const char *release, char *os_version, int ov_size, char *os, int os_size);
// The processor type number for a machine name ("x86_64" -> 8664, "i686" -> 586).
int vxn_sysinfo_arch_number(const char *machine);
