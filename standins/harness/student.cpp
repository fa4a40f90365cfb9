#include "standins/harness/student.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "standins/harness/bytes.h"
#include "standins/harness/messages.h"
#include "standins/harness/net.h"

namespace harness {

Student::Student(std::string name, Recorder* record) : name_(std::move(name)), record_(record) {}

Student::~Student() { Close(); }

bool Student::Connect(const std::string& host, int port, int timeout_ms, const std::string& from) {
  Close();
  int fd = ConnectTcp(host, port, timeout_ms, from);
  if (fd < 0) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = false;
  }
  fd_ = fd;
  reader_ = std::thread(&Student::ReadLoop, this, fd);
  return true;
}

void Student::Close() {
  if (fd_ < 0) return;
  // Shutdown wakes the reader out of its receive; close alone would not.
  shutdown(fd_, SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
  close(fd_);
  fd_ = -1;
}

bool Student::connected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fd_ >= 0 && !closed_;
}

void Student::ReadLoop(int fd) {
  std::string pending;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    for (;;) {
      std::size_t length = ConsoleMessageLength(pending);
      if (length == 0 || pending.size() < length) break;
      Received r;
      r.bytes = pending.substr(0, length);
      pending.erase(0, length);
      Keep(std::move(r));
    }
  }
  if (!pending.empty()) {
    Received r;
    r.bytes = std::move(pending);
    r.partial = true;
    Keep(std::move(r));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

void Student::Keep(Received r) {
  Stamp(r);
  r.student = name_;
  r.channel = "command";
  r.type = GetInt32(r.bytes, 0);
  r.uid = GetInt32(r.bytes, 4);
  // An accepted login tells the student its uid, which goes into its headers
  // from then on.
  if (!r.partial && (r.type == kLogin || r.type == kMultiConfirm) && r.bytes.size() == 1232 && r.bytes[8] == 1) {
    uid_ = GetInt32(r.bytes, 12);
  }
  if (record_) record_->Write(r);
  std::lock_guard<std::mutex> lock(mutex_);
  kept_.push_back(std::move(r));
  changed_.notify_all();
}

bool Student::SendRaw(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(send_mutex_);
  return fd_ >= 0 && SendAll(fd_, bytes);
}

bool Student::SendSplit(const std::string& bytes, const std::vector<std::size_t>& cuts, int gap_ms) {
  std::lock_guard<std::mutex> lock(send_mutex_);
  if (fd_ < 0) return false;
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    if (cut <= at || cut >= bytes.size()) continue;
    if (!SendAll(fd_, std::string_view(bytes).substr(at, cut - at))) return false;
    at = cut;
    std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
  }
  return SendAll(fd_, std::string_view(bytes).substr(at));
}

bool Student::SendPing() { return SendRaw(msg::Ping(uid_)); }
bool Student::SendHeader(std::int32_t type) { return SendRaw(msg::Header(type, uid_)); }
bool Student::SendLogin(const std::string& name, const std::string& password) {
  return SendRaw(msg::LoginMsg(kLogin, uid_, name, password));
}
bool Student::SendConfirm(const std::string& name, const std::string& password) {
  return SendRaw(msg::LoginMsg(kMultiConfirm, uid_, name, password));
}
bool Student::SendSeatCheck(const std::string& mac, std::int32_t seat) {
  return SendRaw(msg::SeatCheck(uid_, mac, seat));
}
bool Student::SendProgress(const std::string& text) { return SendRaw(msg::Progress(uid_, text)); }
bool Student::SendToken(const std::string& token) { return SendRaw(msg::Token(uid_, token)); }
bool Student::SendProxyRequest(std::int32_t seq, const std::string& text) {
  return SendRaw(msg::ProxyRequest(uid_, seq, text));
}

template <typename Pred>
std::optional<Received> Student::Take(Pred pred, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (pred(*it)) {
        Received r = std::move(*it);
        kept_.erase(it);
        return r;
      }
    }
    if (closed_) return std::nullopt;
    if (changed_.wait_until(lock, until) == std::cv_status::timeout) {
      // One last look: a message may have come with the time-out.
      for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (pred(*it)) {
          Received r = std::move(*it);
          kept_.erase(it);
          return r;
        }
      }
      return std::nullopt;
    }
  }
}

std::optional<Received> Student::Receive(std::int32_t type, int timeout_ms) {
  return Take([type](const Received& r) { return r.type == type; }, timeout_ms);
}

std::optional<Received> Student::ReceiveAny(int timeout_ms) {
  return Take([](const Received&) { return true; }, timeout_ms);
}

bool Student::NoneOf(std::int32_t type, int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock<std::mutex> lock(mutex_);
  auto seen = [&] {
    for (const auto& r : kept_) {
      if (r.type == type) return true;
    }
    return false;
  };
  while (!seen()) {
    if (changed_.wait_until(lock, until) == std::cv_status::timeout) return !seen();
  }
  return false;
}

bool Student::WaitClosed(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return closed_; });
}

void Student::ClearKept() {
  std::lock_guard<std::mutex> lock(mutex_);
  kept_.clear();
}

std::size_t Student::kept() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return kept_.size();
}

DownloadResult Student::Download(const std::string& host, int port, const DownloadOptions& options) {
  return harness::Download(host, port, uid_, options, record_, name_);
}

UploadResult Student::Upload(const std::string& host, int port, const std::string& name, const std::string& data,
                             const UploadOptions& options) {
  return harness::Upload(host, port, uid_, name, data, options);
}

}  // namespace harness
