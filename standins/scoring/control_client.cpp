#include "standins/scoring/control_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace scoring {

ControlClient::~ControlClient() { Close(); }

bool ControlClient::Connect(const std::string& path, int timeout_ms) {
  Close();
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  do {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
    Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

std::string ControlClient::Command(const std::string& line) {
  if (fd_ < 0) return {};
  std::string out = line + "\n";
  for (std::size_t at = 0; at < out.size();) {
    ssize_t n = send(fd_, out.data() + at, out.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return {};
    at += static_cast<std::size_t>(n);
  }
  std::string answer;
  char c;
  while (recv(fd_, &c, 1, 0) == 1) {
    if (c == '\n') return answer;
    answer.push_back(c);
  }
  return {};
}

void ControlClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace scoring
