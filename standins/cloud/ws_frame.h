#pragma once
// Websocket frames as the service sees them: the parser for what a client
// sends (RFC 6455 requires client frames to be masked) and the builder for
// the service's own, unmasked frames.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cloud {

enum Opcode : uint8_t {
  kOpContinuation = 0x0,
  kOpText = 0x1,
  kOpBinary = 0x2,
  kOpClose = 0x8,
  kOpPing = 0x9,
  kOpPong = 0xA,
};

struct Frame {
  bool fin = false;
  uint8_t opcode = 0;
  bool masked = false;
  std::string payload;  // unmasked
};

class FrameParser {
 public:
  explicit FrameParser(uint64_t maxPayload = 16u << 20) : maxPayload_(maxPayload) {}

  // Consumes bytes; complete frames go to `out`. Returns false (and sets
  // error()) when the stream breaks the framing; nothing more is parsed then.
  bool feed(std::string_view bytes, std::vector<Frame>& out);
  const std::string& error() const { return error_; }
  // True while a frame is partly received.
  bool midFrame() const { return !header_.empty() || state_ != State::Header; }

 private:
  enum class State { Header, Payload };
  bool parseHeader(size_t& needed);

  uint64_t maxPayload_;
  State state_ = State::Header;
  std::string header_;
  Frame current_;
  uint64_t length_ = 0;
  uint8_t rsv_ = 0;
  uint8_t mask_[4] = {0, 0, 0, 0};
  std::string error_;
};

// One unmasked frame with FIN set.
std::string buildServerFrame(uint8_t opcode, std::string_view payload);
// A close frame carrying a status code and no reason.
std::string buildCloseFrame(uint16_t code);

}  // namespace cloud
