#include "voxem/src/vxn/os/vxn_devid.h"

#include "voxem/src/vxn/os/vxn_random.h"
#include "voxem/src/vxn/os/vxn_settings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {
// Read by engine threads that may outlive the process's exit handlers, so
// never destroyed.
std::string &cached_id() {
  static std::string *id = new std::string;
  return *id;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> list_dir(const char *path) {
  std::vector<std::string> names;
  if (DIR *d = opendir(path)) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string hex_mac(const unsigned char *a) {
  char buf[16];
  snprintf(buf, sizeof buf, "%02x%02x%02x%02x%02x%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
  return buf;
}

// The factory address of an adapter, or its current address when the driver
// does not report one.
std::string adapter_address(const std::string &name) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    alignas(ethtool_perm_addr) unsigned char raw[sizeof(ethtool_perm_addr) + 32];
    memset(raw, 0, sizeof raw);
    ethtool_perm_addr *req = reinterpret_cast<ethtool_perm_addr *>(raw);
    req->cmd = ETHTOOL_GPERMADDR;
    req->size = 32;
    ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", name.c_str());
    ifr.ifr_data = reinterpret_cast<char *>(raw);
    bool ok = ioctl(fd, SIOCETHTOOL, &ifr) == 0 && req->size == 6;
    close(fd);
    static const unsigned char zero[6] = {0, 0, 0, 0, 0, 0};
    if (ok && memcmp(req->data, zero, 6) != 0) return hex_mac(req->data);
  }
  std::string text = vxn_devid_normalise(read_file("/sys/class/net/" + name + "/address"));
  if (text.size() != 12) text.clear();
  return text;
}

std::string collect_mac() {
  std::string joined;
  int count = 0;
  for (const std::string &name : list_dir("/sys/class/net")) {
    struct stat st;
    // Only adapters backed by a device are physical; bridges, tunnels and loopback are not.
    if (stat(("/sys/class/net/" + name + "/device").c_str(), &st) != 0) continue;
    std::string mac = adapter_address(name);
    if (mac.empty() || mac.find("000000") != std::string::npos || mac.find("ffffff") != std::string::npos) continue;
    if (!joined.empty()) joined += ",";
    joined += mac;
    if (++count == 16) break;
  }
  return joined;
}

std::string collect_cpuid() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax, ebx, ecx, edx;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
    char buf[32];
    snprintf(buf, sizeof buf, "%08X%08X", edx, eax);
    return vxn_devid_normalise(buf);
  }
  return {};
#else
  std::istringstream in(read_file("/proc/cpuinfo"));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Serial", 0) == 0 && line.find(':') != std::string::npos)
      return vxn_devid_normalise(line.substr(line.find(':') + 1));
  return {};
#endif
}

std::string collect_disks() {
  std::string lines;
  for (const std::string &dev : list_dir("/sys/block")) {
    if (dev.rfind("loop", 0) == 0 || dev.rfind("ram", 0) == 0) continue;
    std::string serial = read_file("/sys/block/" + dev + "/device/serial");
    if (serial.empty()) serial = read_file("/sys/block/" + dev + "/serial");
    lines += serial + "\n";
  }
  return vxn_devid_normalise(lines);
}

bool store_read(const std::string &path, std::string *id) {
  std::string text = vxn_devid_normalise(read_file(path));
  if (text.empty() || text.find(',') != std::string::npos) return false;
  *id = text;
  return true;
}

void store_write(const std::string &path, const std::string &id) {
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  fchmod(fd, 0644);  // readable by every user whatever the umask
  std::string line = id + "\n";
  bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  close(fd);
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) unlink(tmp.c_str());
}
}  // namespace

std::string vxn_devid_normalise(const std::string &lines) {
  std::string joined;
  std::istringstream in(lines);
  std::string line;
  while (std::getline(in, line)) {
    std::string kept;
    for (unsigned char c : line)
      if (isalnum(c)) kept += static_cast<char>(tolower(c));
    if (kept.empty()) continue;
    std::string next = joined.empty() ? kept : joined + "," + kept;
    if (next.size() > 255) break;
    joined = next;
  }
  return joined;
}

std::string vxn_devid_make_udid(const vxn_devid_sources &src, uint32_t random_bits) {
  if (!src.mac.empty()) return src.mac.substr(0, src.mac.find(','));
  if (!src.cpuid.empty()) return src.cpuid.substr(0, src.cpuid.find(','));
  std::string udid;
  char hex[4];
  for (const std::string *s : {&src.biosid, &src.boardid, &src.cpuid, &src.diskid}) {
    uint32_t h = 0;
    for (char c : *s) h = h * 131 + static_cast<uint32_t>(static_cast<int>(static_cast<signed char>(c)));
    snprintf(hex, sizeof hex, "%02x", h & 0xff);
    udid += hex;
  }
  for (int i = 0; i < 4; i++) {
    snprintf(hex, sizeof hex, "%x", (random_bits >> (4 * i)) & 15);
    udid += hex;
  }
  return udid;
}

vxn_devid_sources vxn_devid_collect() {
  vxn_devid_sources src;
  src.mac = collect_mac();
  // Serial numbers in DMI are readable by root only on most machines; an
  // unreadable one stays empty.
  src.biosid = vxn_devid_normalise(read_file("/sys/class/dmi/id/product_serial"));
  src.boardid = vxn_devid_normalise(read_file("/sys/class/dmi/id/board_serial"));
  src.cpuid = collect_cpuid();
  src.diskid = collect_disks();
  return src;
}

std::string vxn_devid_store_path() { return vxn_setting("voxem_device_id_file", "/var/tmp/voxem-device-id"); }

int vxn_device_id(char *out, size_t size) {
  if (cached_id().empty()) {
    std::string path = vxn_devid_store_path();
    std::string id;
    if (!store_read(path, &id)) {
      id = vxn_devid_make_udid(vxn_devid_collect(), vxn_random32());
      store_write(path, id);
    }
    cached_id() = id;
  }
  if (cached_id().size() >= size) {
    if (size) out[0] = '\0';
    return -1;
  }
  snprintf(out, size, "%s", cached_id().c_str());
  return 0;
}

void vxn_device_id_forget() { cached_id().clear(); }
