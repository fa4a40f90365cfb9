#include "standins/scoring/console_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "standins/harness/bytes.h"
#include "standins/harness/record.h"
#include "standins/scoring/link_messages.h"

namespace scoring {

namespace {

int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Appends bytes until out holds n; false at the end of the stream or on error.
bool ReadUpTo(int fd, std::string* out, std::size_t n) {
  char buf[512];
  while (out->size() < n) {
    ssize_t r = recv(fd, buf, std::min(sizeof buf, n - out->size()), 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    out->append(buf, static_cast<std::size_t>(r));
  }
  return true;
}

bool SendWhole(int fd, const std::string& m) {
  std::size_t at = 0;
  while (at < m.size()) {
    ssize_t r = send(fd, m.data() + at, m.size() - at, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    at += static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

ConsoleLink::ConsoleLink(int port, EventRecord* record, std::function<void()> give_up)
    : port_(port), record_(record), give_up_(std::move(give_up)) {}

ConsoleLink::~ConsoleLink() { Stop(); }

bool ConsoleLink::Connect() {
  int fd = ConnectLoopback(port_);
  if (fd < 0) {
    record_->Event("connect-failed", "\"port\":" + std::to_string(port_) + ",\"errno\":" + std::to_string(errno));
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The receive thread owns the old descriptor: shutting it down ends its
    // read, and it closes it.
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    fd_ = fd;
    lost_ = false;
    changed_.notify_all();
  }
  record_->Event("connected", "\"port\":" + std::to_string(port_));
  return true;
}

void ConsoleLink::Start(int heartbeat_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_) return;
  running_ = true;
  heartbeat_ms_ = heartbeat_ms;
  receiver_ = std::thread(&ConsoleLink::ReceiveLoop, this);
  heartbeat_ = std::thread(&ConsoleLink::HeartbeatLoop, this);
}

void ConsoleLink::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    changed_.notify_all();
  }
  if (receiver_.joinable()) receiver_.join();
  if (heartbeat_.joinable() && heartbeat_.get_id() != std::this_thread::get_id()) heartbeat_.join();
}

void ConsoleLink::Close(const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) return;
  shutdown(fd_, SHUT_RDWR);
  fd_ = -1;
  lost_ = false;
  record_->Event("closed", "\"by\":\"standin\",\"reason\":" + harness::JsonString(reason));
}

bool ConsoleLink::connected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fd_ >= 0;
}

bool ConsoleLink::Send(const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool ok = fd_ >= 0 && SendWhole(fd_, message);
  record_->Event(ok ? "sent" : "send-failed", EventRecord::MessageMembers(message));
  return ok;
}

void ConsoleLink::SetHeartbeat(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  heartbeat_on_ = on;
  changed_.notify_all();
}

void ConsoleLink::SetHeartbeatPeriod(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  heartbeat_ms_ = ms;
  changed_.notify_all();
}

std::optional<std::string> ConsoleLink::Wait(std::int32_t type, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock<std::mutex> lock(mutex_);
  auto take = [&]() -> std::optional<std::string> {
    for (auto it = received_.begin(); it != received_.end(); ++it) {
      if (harness::GetInt32(*it, 0) == type) {
        std::string m = std::move(*it);
        received_.erase(it);
        return m;
      }
    }
    return std::nullopt;
  };
  for (;;) {
    if (auto m = take()) return m;
    if (changed_.wait_until(lock, until) == std::cv_status::timeout) return take();
  }
}

std::string ConsoleLink::last_exam_no() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_exam_no_;
}

void ConsoleLink::ReceiveLoop() {
  for (;;) {
    int fd;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !running_ || fd_ >= 0; });
      if (!running_) return;
      fd = fd_;
    }
    ReadFrom(fd);
    close(fd);
  }
}

// Reads messages from fd until it ends; an unknown type closes the link, as
// nothing after it can be framed.
void ConsoleLink::ReadFrom(int fd) {
  for (;;) {
    std::string m;
    bool whole = ReadUpTo(fd, &m, 8);
    std::size_t size = whole ? ConsoleMessageSize(harness::GetInt32(m, 0)) : 0;
    if (whole && size == 0) {
      record_->Event("unknown-type", EventRecord::MessageMembers(m));
      std::lock_guard<std::mutex> lock(mutex_);
      if (fd_ == fd) {
        shutdown(fd, SHUT_RDWR);
        fd_ = -1;
        lost_ = false;
        record_->Event("closed", "\"by\":\"standin\",\"reason\":\"unknown type\"");
      }
      return;
    }
    if (whole) whole = ReadUpTo(fd, &m, size);
    if (!whole) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (fd_ == fd) {
        fd_ = -1;
        lost_ = running_;
        record_->Event("closed", "\"by\":\"console\",\"partial\":\"" + harness::ToHex(m) + "\"");
      }
      return;
    }
    record_->Event("received", EventRecord::MessageMembers(m));
    std::lock_guard<std::mutex> lock(mutex_);
    std::string exam_no = ExamNumberOf(m);
    if (!exam_no.empty()) last_exam_no_ = exam_no;
    received_.push_back(std::move(m));
    changed_.notify_all();
  }
}

bool ConsoleLink::Reconnect() {
  bool ok = Connect();
  record_->Event(ok ? "reconnected" : "reconnect-failed");
  return ok;
}

void ConsoleLink::HeartbeatLoop() {
  const std::string beat = HeaderOnly(kHeartbeat);
  int failures = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  while (running_) {
    if (heartbeat_on_ && (fd_ >= 0 || lost_)) {
      bool sent = fd_ >= 0 && SendWhole(fd_, beat);
      if (sent) {
        ++heartbeats_;
      } else {
        bool had_link = fd_ >= 0;
        lock.unlock();
        if (had_link) record_->Event("heartbeat-failed");
        failures = Reconnect() ? 0 : failures + 1;
        lock.lock();
        if (failures > 5) {
          lock.unlock();
          record_->Event("gave-up");
          give_up_();
          return;
        }
      }
    }
    auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(heartbeat_ms_);
    changed_.wait_until(lock, next, [this] { return !running_; });
  }
}

}  // namespace scoring
