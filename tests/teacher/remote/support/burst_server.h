// A bare HTTP server for bursts of connections: a deep listen backlog and
// workers that each take connections off it. Each GET is answered with the
// value of its query parameter "id" as the body, and the connection is
// closed. The workers are all running before the server is handed out: under
// the thread sanitizer every thread's start is waited for, and a thread
// started for each connection of a burst on a busy machine kept the last
// ones waiting past the client's bound on a request.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

class BurstServer {
 public:
  BurstServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(fd_, 4096);
    // Every worker is woken by a connection and only one gets it; the others
    // go back to waiting instead of blocking in accept.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    for (int i = 0; i < kWorkers; ++i) workers_.emplace_back([this] { AcceptLoop(); });
  }
  ~BurstServer() {
    stop_ = true;
    for (auto& t : workers_) t.join();
    close(fd_);
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  long served() const { return served_; }

 private:
  static constexpr int kWorkers = 16;

  void AcceptLoop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int conn = accept(fd_, nullptr, nullptr);
      if (conn >= 0) Serve(conn);
    }
  }

  void Serve(int conn) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(conn, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    std::string id;
    size_t at = request.find("&id=");
    if (at == std::string::npos) at = request.find("?id=");
    if (at != std::string::npos) {
      size_t end = request.find_first_of("& ", at + 4);
      id = request.substr(at + 4, end - at - 4);
    }
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(id.size()) +
                        "\r\nConnection: close\r\n\r\n" + id;
    send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
    close(conn);
    ++served_;
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<long> served_{0};
  std::vector<std::thread> workers_;
};
