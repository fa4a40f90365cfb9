#include "tests/standins/cloud/test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "standins/cloud/digest.h"
#include "standins/cloud/handshake.h"
#include "standins/cloud/messages.h"

namespace cloudtest {
namespace {

std::string appBlock(const std::string& appKey, const std::string& ts, const std::string& secret) {
  return "{\"applicationId\":\"" + appKey + "\",\"timestamp\":\"" + ts + "\",\"sig\":\"" +
         cloud::signatureFor(appKey, ts, secret) + "\"";
}

}  // namespace

std::string connectMessage(const std::string& appKey, const std::string& timestamp, const std::string& secret) {
  return "{\"cmd\":\"connect\",\"param\":{\"sdk\":{\"version\":16779264,\"source\":7,"
         "\"arch\":\"586\",\"protocol\":1,\"os\":\"6.1(7601)1\",\"os_version\":\"6.1(7601)\","
         "\"product\":\"\"},\"app\":" +
         appBlock(appKey, timestamp, secret) + "}}}";
}

std::string startMessage(const std::string& appKey, const std::string& timestamp, const std::string& secret,
                         const std::string& refText, const std::string& audioType, int sampleRate,
                         const std::string& tokenId) {
  return "{\"cmd\":\"start\",\"param\":{\"app\":" + appBlock(appKey, timestamp, secret) +
         ",\"userId\":\"examClient\",\"clientId\":\"abc\"},\"audio\":{\"sampleRate\":" + std::to_string(sampleRate) +
         ",\"channel\":1,\"sampleBytes\":2,\"audioType\":\"" + audioType +
         "\"},\"request\":{\"coreType\":\"en.sent.eval\",\"refText\":\"" + refText +
         "\",\"attachAudioUrl\":1,\"tokenId\":\"" + tokenId + "\"}}}";
}

TestClient::TestClient(uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

TestClient::~TestClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool TestClient::sendRaw(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string TestClient::readUntilClosed(int timeoutMs) {
  std::string out = buffered_;
  buffered_.clear();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

bool TestClient::handshake(const std::string& path, std::string* replyHead) {
  std::string raw(16, '\0');
  std::random_device rd;
  for (char& c : raw) c = static_cast<char>(rd() & 0xff);
  key_ = cloud::base64Encode(raw);
  mode_ = cloud::cipherModeOfPath(path);
  sendKey_ = cloud::deriveCipherKey(key_, kSuffix);
  recvKey_ = cloud::deriveCipherKey(cloud::acceptValueFor(key_), kSuffix);
  sendRaw("GET " + path +
          " HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nHost: "
          "127.0.0.1:1\r\nSec-WebSocket-Key: " +
          key_ + "\r\nSec-WebSocket-Version: 13\r\n\r\n");
  const auto until = std::chrono::steady_clock::now() + testsupport::kPatience;
  while (buffered_.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    buffered_.append(buf, static_cast<size_t>(n));
  }
  size_t end = buffered_.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  std::string head = buffered_.substr(0, end + 4);
  buffered_.erase(0, end + 4);
  if (replyHead) *replyHead = head;
  return head.rfind("HTTP/1.1 101", 0) == 0 &&
         head.find("Sec-WebSocket-Accept: " + cloud::acceptValueFor(key_) + "\r\n") != std::string::npos;
}

bool TestClient::sendFrame(uint8_t first, const std::string& payload) {
  std::string f;
  f += static_cast<char>(first);
  const uint64_t n = payload.size();
  if (n <= 125) {
    f += static_cast<char>(0x80 | n);
  } else if (n <= 0xffff) {
    f += static_cast<char>(0xfe);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xff);
  } else {
    f += static_cast<char>(0xff);
    for (int i = 7; i >= 0; --i) f += static_cast<char>((n >> (8 * i)) & 0xff);
  }
  const char mask[4] = {0x12, 0x34, 0x56, 0x78};
  f.append(mask, 4);
  for (size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
  return sendRaw(f);
}

bool TestClient::sendText(const std::string& json) {
  std::string payload = json;
  if (mode_ != 0) payload = cloud::encipherText(json, sendKey_, cloud::kDefaultCipherDelta);
  if (!connectSent_) {
    connectSent_ = true;
    // The key of every later message comes from the connect message's app block.
    size_t id = json.find("\"applicationId\":\"");
    size_t ts = json.find("\"timestamp\":\"");
    if (rekey_ && id != std::string::npos && ts != std::string::npos) {
      id += 17;
      ts += 13;
      sendKey_ = cloud::deriveCipherKey(
          json.substr(id, json.find('"', id) - id) + json.substr(ts, json.find('"', ts) - ts), kSuffix);
    }
  }
  return sendFrame(0x81, payload);
}

bool TestClient::readExact(std::string& out, size_t n, int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (buffered_.size() < n) {
    if (std::chrono::steady_clock::now() >= until) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    char buf[16384];
    ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
    if (r <= 0) return false;
    buffered_.append(buf, static_cast<size_t>(r));
  }
  out = buffered_.substr(0, n);
  buffered_.erase(0, n);
  return true;
}

std::optional<ServerFrame> TestClient::readFrame(int timeoutMs) {
  std::string h;
  if (!readExact(h, 2, timeoutMs)) return std::nullopt;
  ServerFrame f;
  f.first = static_cast<uint8_t>(h[0]);
  uint64_t len = static_cast<uint8_t>(h[1]) & 0x7f;
  std::string ext;
  if (len == 126 || len == 127) {
    if (!readExact(ext, len == 126 ? 2 : 8, timeoutMs)) return std::nullopt;
    len = 0;
    for (char c : ext) len = len << 8 | static_cast<uint8_t>(c);
  }
  if (!readExact(f.payload, static_cast<size_t>(len), timeoutMs)) return std::nullopt;
  if (f.opcode() == 0xA) ++pongs_;
  if (f.opcode() == 0x9) ++pings_;
  if (f.opcode() == 0x2) ++binaries_;
  if (f.opcode() == 0x9 || f.opcode() == 0x2) interludes_.push_back(plainText(f.payload));
  if (f.opcode() == 0x8) closeSeen_ = true;
  return f;
}

std::optional<std::string> TestClient::readText(int timeoutMs) {
  while (true) {
    std::optional<ServerFrame> f = readFrame(timeoutMs);
    if (!f) return std::nullopt;
    if (f->opcode() == 0x8) return std::nullopt;
    if (f->opcode() != 0x1) continue;
    return plainText(f->payload);
  }
}

std::string TestClient::plainText(const std::string& payload) const {
  if (mode_ != 3) return payload;
  std::optional<std::string> plain = cloud::decipherText(payload, recvKey_, cloud::kDefaultCipherDelta);
  return plain ? *plain : std::string("<undecipherable>");
}

bool TestClient::waitClosed(int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      // Look at what came before the end (a close frame, say).
      while (readFrame(0)) {
      }
      return true;
    }
    buffered_.append(buf, static_cast<size_t>(n));
  }
  return false;
}

}  // namespace cloudtest
