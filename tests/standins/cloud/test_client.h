#pragma once
// A websocket client of the tests' own, speaking to the stand-in the way the
// speech-evaluation library does: masked frames, text messages enciphered
// with the keys of the handshake and of the connect message.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "standins/cloud/xxtea.h"
#include "tests/support/wait.h"

namespace cloudtest {

struct ServerFrame {
  uint8_t first = 0;  // FIN bit and opcode as sent
  std::string payload;
  uint8_t opcode() const { return first & 0x0f; }
};

constexpr const char* kSuffix = "vxnk";
constexpr const char* kSecret = "standin-secret";
constexpr const char* kAppKey = "test-app";

// JSON of the messages, signed with `secret`.
std::string connectMessage(const std::string& appKey, const std::string& timestamp, const std::string& secret);
std::string startMessage(const std::string& appKey, const std::string& timestamp, const std::string& secret,
                         const std::string& refText, const std::string& audioType = "ogg", int sampleRate = 16000,
                         const std::string& tokenId = "tok-1");

class TestClient {
 public:
  explicit TestClient(uint16_t port);
  ~TestClient();
  bool connected() const { return fd_ >= 0; }

  // Sends the bytes as they are.
  bool sendRaw(const std::string& bytes);
  // Everything the server sends until it closes (or the time-out).
  std::string readUntilClosed(int timeoutMs = testsupport::kPatienceMs);

  // Upgrade request for `path`; returns the reply head, and whether it opened.
  bool handshake(const std::string& path, std::string* replyHead = nullptr);

  bool sendFrame(uint8_t first, const std::string& payload);
  // Text frame; enciphered unless the path has no "?e=". The first text sent
  // is the connect message: after it the key comes from its app block.
  bool sendText(const std::string& json);
  bool sendAudio(const std::string& bytes) { return sendFrame(0x00, bytes); }
  bool sendStop() { return sendFrame(0x00, ""); }

  std::optional<ServerFrame> readFrame(int timeoutMs = testsupport::kPatienceMs);
  // Next text frame (other frames skipped, pongs, pings and binary frames counted), deciphered when the
  // service enciphers (mode 3). nullopt on time-out or close.
  std::optional<std::string> readText(int timeoutMs = testsupport::kPatienceMs);
  int pongsSeen() const { return pongs_; }
  int pingsSeen() const { return pings_; }
  int binariesSeen() const { return binaries_; }
  // The payloads of the pings and binary frames seen, deciphered in mode 3.
  const std::vector<std::string>& interludes() const { return interludes_; }
  bool closeFrameSeen() const { return closeSeen_; }
  // True when the server ended the TCP connection within the time.
  bool waitClosed(int timeoutMs = testsupport::kPatienceMs);

  int mode() const { return mode_; }
  // Keep the handshake's key after the connect message (a client fault).
  void keepHandshakeKey() { rekey_ = false; }

 private:
  bool readExact(std::string& out, size_t n, int timeoutMs);
  // A payload of the service as sent before enciphering.
  std::string plainText(const std::string& payload) const;

  int fd_ = -1;
  std::string buffered_;
  std::string key_;
  int mode_ = 0;
  bool connectSent_ = false;
  bool rekey_ = true;
  cloud::CipherKey sendKey_{};
  cloud::CipherKey recvKey_{};
  int pongs_ = 0;
  int pings_ = 0;
  int binaries_ = 0;
  std::vector<std::string> interludes_;
  bool closeSeen_ = false;
};

}  // namespace cloudtest
