// An HTTP proxy of a few lines for tests: it listens on a loopback port,
// answers every request with a small page and keeps each request's first
// line. Connections are served side by side: a web engine may open some
// ahead of need and send nothing on them for a while, or ever; those are
// no requests and leave no line.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

inline constexpr const char* kProxyPage = "<html><body>through the proxy</body></html>";

class RecordingProxy {
 public:
  RecordingProxy() {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(listen_, 8) != 0) return;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~RecordingProxy() {
    shutdown(listen_, SHUT_RDWR);  // ends the accept
    if (acceptor_.joinable()) acceptor_.join();
    {
      std::lock_guard<std::mutex> lock(lock_);
      for (int fd : open_) shutdown(fd, SHUT_RDWR);  // ends the reads of idle connections
    }
    for (std::thread& t : served_) t.join();
    close(listen_);
  }
  int port() const { return port_; }
  // The first line of every request, in the order they came.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(lock_);
    return lines_;
  }

 private:
  void Accept() {
    for (;;) {
      const int fd = accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard<std::mutex> lock(lock_);
      open_.insert(fd);
      served_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  void Serve(int fd) {
    std::string head;
    char buf[1024];
    ssize_t n = 0;
    while (head.find("\r\n\r\n") == std::string::npos && (n = read(fd, buf, sizeof buf)) > 0) head.append(buf, n);
    const std::string line = head.substr(0, head.find("\r\n"));
    if (!line.empty()) {
      {
        std::lock_guard<std::mutex> lock(lock_);
        lines_.push_back(line);
      }
      const std::string body = kProxyPage;
      const std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n\r\n" + body;
      (void)!write(fd, reply.data(), reply.size());
    }
    std::lock_guard<std::mutex> lock(lock_);
    open_.erase(fd);
    close(fd);
  }

  int listen_ = -1, port_ = 0;
  std::thread acceptor_;
  std::mutex lock_;
  std::set<int> open_;
  std::vector<std::thread> served_;
  std::vector<std::string> lines_;
};

}  // namespace testsupport
