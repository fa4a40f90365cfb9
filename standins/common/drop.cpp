#include "standins/common/drop.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace standin {

namespace {

bool IsPeer(int fd, int local_port, const std::string& remote_addr, int remote_port) {
  sockaddr_storage local{}, peer{};
  socklen_t llen = sizeof(local), plen = sizeof(peer);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &llen) != 0) return false;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0) return false;
  if (local.ss_family != AF_INET || peer.ss_family != AF_INET) return false;
  auto* l = reinterpret_cast<sockaddr_in*>(&local);
  auto* p = reinterpret_cast<sockaddr_in*>(&peer);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &p->sin_addr, text, sizeof(text));
  return ntohs(l->sin_port) == local_port && ntohs(p->sin_port) == remote_port && remote_addr == text;
}

}  // namespace

bool DropConnection(int local_port, const std::string& remote_addr, int remote_port) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || fd < 0 || fd == dirfd(dir)) continue;
    struct stat st {};
    if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    if (IsPeer(static_cast<int>(fd), local_port, remote_addr, remote_port)) {
      // The client sees the connection end without a reply; the later close
      // by the server library then resets it.
      linger lg{1, 0};
      setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
      shutdown(static_cast<int>(fd), SHUT_RDWR);
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace standin
