#include "standins/cloud/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "standins/cloud/connection.h"

namespace cloud {
namespace {

bool parsePort(const std::string& text, uint16_t& out) {
  if (text.empty() || text.size() > 5) return false;
  unsigned long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned long>(c - '0');
  }
  if (v > 65535) return false;
  out = static_cast<uint16_t>(v);
  return true;
}

bool parseDelta(const std::string& text, uint32_t& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v > 0xffffffffull) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

std::string readScript(const std::string& path, Behaviour& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read script " + path;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string problem = parseScript(ss.str(), out);
  return problem.empty() ? "" : path + ": " + problem;
}

}  // namespace

std::string parseOptions(const std::vector<std::string>& args, Options& out) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (i + 1 >= args.size()) return "option " + a + " needs a value (or is unknown)";
    const std::string& v = args[++i];
    std::string problem;
    if (a == "--port") {
      if (!parsePort(v, out.port)) problem = "bad port " + v;
    } else if (a == "--script") {
      problem = readScript(v, out.script);
    } else if (a == "--record") {
      out.recordPath = v;
    } else if (a == "--extra-server") {
      size_t colon = v.rfind(':');
      uint16_t port = 0;
      if (colon == std::string::npos || colon == 0 || !parsePort(v.substr(colon + 1), port))
        problem = "bad --extra-server " + v + " (expected host:port)";
      else
        out.extraServers.push_back(v);
    } else if (a == "--app-key") {
      out.credentials.appKey = v;
    } else if (a == "--secret-key") {
      out.credentials.secretKey = v;
    } else if (a == "--cipher-suffix") {
      out.cipherSuffix = v;
    } else if (a == "--cipher-delta") {
      if (!parseDelta(v, out.cipherDelta)) problem = "bad --cipher-delta " + v;
    } else {
      problem = "unknown option " + a;
    }
    if (!problem.empty()) return problem;
  }
  return {};
}

Server::Server(Options options) : options_(std::move(options)) {}

Server::~Server() { stop(); }

uint16_t Server::start() {
  if (!record_.open(options_.recordPath)) {
    error_ = "cannot open record file " + options_.recordPath;
    return 0;
  }
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) {
    error_ = std::string("socket: ") + std::strerror(errno);
    return 0;
  }
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(options_.port);
  socklen_t len = sizeof addr;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    error_ = std::string("bind 127.0.0.1:") + std::to_string(options_.port) + ": " + std::strerror(errno);
    ::close(listenFd_);
    listenFd_ = -1;
    return 0;
  }
  port_ = ntohs(addr.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return port_;
}

void Server::acceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    reapFinished();
    auto worker = std::make_unique<Worker>();
    worker->fd = fd;
    Worker* w = worker.get();
    const int connId = nextConn_++;
    std::lock_guard<std::mutex> lock(workersMutex_);
    workers_.push_back(std::move(worker));
    w->thread = std::thread([this, w, connId] {
      ConnectionContext ctx{options_, record_, port_, stopping_, connId};
      serveConnection(w->fd, ctx);
      std::lock_guard<std::mutex> done(workersMutex_);
      ::close(w->fd);
      w->fd = -1;
      w->done = true;
    });
  }
}

void Server::reapFinished() {
  std::list<std::unique_ptr<Worker>> finished;
  {
    std::lock_guard<std::mutex> lock(workersMutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if ((*it)->done) {
        finished.push_back(std::move(*it));
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& w : finished) w->thread.join();
}

void Server::stop() {
  if (stopping_.exchange(true)) return;
  if (acceptThread_.joinable()) acceptThread_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
  std::list<std::unique_ptr<Worker>> all;
  {
    std::lock_guard<std::mutex> lock(workersMutex_);
    for (auto& w : workers_)
      if (w->fd >= 0) ::shutdown(w->fd, SHUT_RDWR);
    all.swap(workers_);
  }
  for (auto& w : all) w->thread.join();
}

}  // namespace cloud
