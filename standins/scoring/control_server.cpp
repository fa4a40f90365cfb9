#include "standins/scoring/control_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace scoring {

ControlServer::ControlServer(Handler handler) : handler_(std::move(handler)) {}

ControlServer::~ControlServer() { Stop(); }

bool ControlServer::Start(const std::string& path) {
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  unlink(path.c_str());
  mode_t old = umask(0177);
  bool ok = bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(listen_fd_, 16) == 0;
  umask(old);
  if (!ok) {
    close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  path_ = path;
  running_ = true;
  acceptor_ = std::thread(&ControlServer::AcceptLoop, this);
  return true;
}

void ControlServer::Stop() {
  if (!running_.exchange(false)) return;
  shutdown(listen_fd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  close(listen_fd_);
  {
    std::lock_guard<std::mutex> lock(clients_mutex_);
    for (int fd : client_fds_) shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : clients_) {
    if (t.joinable()) t.join();
  }
  unlink(path_.c_str());
}

void ControlServer::AcceptLoop() {
  while (running_) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard<std::mutex> lock(clients_mutex_);
    client_fds_.push_back(fd);
    clients_.emplace_back(&ControlServer::Serve, this, fd);
  }
}

void ControlServer::Serve(int fd) {
  std::string pending;
  char buf[4096];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t eol;
    while ((eol = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, eol);
      pending.erase(0, eol + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string answer = handler_(line) + "\n";
      send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
  }
  close(fd);
}

}  // namespace scoring
