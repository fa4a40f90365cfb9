#include "standins/cloud/ws_frame.h"

#include <algorithm>

namespace cloud {
namespace {

bool isKnownOpcode(uint8_t op) {
  return op == kOpContinuation || op == kOpText || op == kOpBinary || op == kOpClose || op == kOpPing || op == kOpPong;
}

}  // namespace

// Returns true when the header is complete; otherwise `needed` is the number
// of header bytes still to come (0 on error).
bool FrameParser::parseHeader(size_t& needed) {
  const auto* h = reinterpret_cast<const unsigned char*>(header_.data());
  size_t want = 2;
  if (header_.size() < want) {
    needed = want - header_.size();
    return false;
  }
  const uint8_t code = h[1] & 0x7f;
  const bool masked = (h[1] & 0x80) != 0;
  want += code == 126 ? 2 : code == 127 ? 8 : 0;
  want += masked ? 4 : 0;
  if (header_.size() < want) {
    needed = want - header_.size();
    return false;
  }
  current_ = Frame{};
  current_.fin = (h[0] & 0x80) != 0;
  current_.opcode = h[0] & 0x0f;
  rsv_ = h[0] & 0x70;
  current_.masked = masked;
  size_t pos = 2;
  if (code == 126) {
    length_ = uint64_t(h[2]) << 8 | h[3];
    pos = 4;
  } else if (code == 127) {
    length_ = 0;
    for (int i = 0; i < 8; ++i) length_ = length_ << 8 | h[2 + i];
    pos = 10;
  } else {
    length_ = code;
  }
  for (int i = 0; i < 4; ++i) mask_[i] = masked ? h[pos + i] : 0;
  needed = 0;
  return true;
}

bool FrameParser::feed(std::string_view bytes, std::vector<Frame>& out) {
  if (!error_.empty()) return false;
  size_t i = 0;
  while (i < bytes.size() || (state_ == State::Payload && length_ == current_.payload.size())) {
    if (state_ == State::Header) {
      size_t needed = 0;
      while (!parseHeader(needed)) {
        if (i >= bytes.size()) return true;
        header_ += bytes[i++];
      }
      header_.clear();
      if (rsv_ != 0) {
        error_ = "reserved bits set";
        return false;
      }
      if (!isKnownOpcode(current_.opcode)) {
        error_ = "unknown opcode " + std::to_string(current_.opcode);
        return false;
      }
      if (!current_.masked) {
        error_ = "client frame is not masked";
        return false;
      }
      if (current_.opcode >= kOpClose && (length_ > 125 || !current_.fin)) {
        error_ = "control frame too long or fragmented";
        return false;
      }
      if (length_ > maxPayload_) {
        error_ = "frame payload of " + std::to_string(length_) + " bytes is too large";
        return false;
      }
      current_.payload.reserve(static_cast<size_t>(length_));
      state_ = State::Payload;
    }
    const size_t missing = static_cast<size_t>(length_) - current_.payload.size();
    const size_t take = std::min(missing, bytes.size() - i);
    for (size_t k = 0; k < take; ++k) {
      const size_t at = current_.payload.size();
      current_.payload += static_cast<char>(bytes[i + k] ^ mask_[at % 4]);
    }
    i += take;
    if (current_.payload.size() == length_) {
      out.push_back(std::move(current_));
      current_ = Frame{};
      state_ = State::Header;
    }
  }
  return true;
}

std::string buildServerFrame(uint8_t opcode, std::string_view payload) {
  std::string out;
  out += static_cast<char>(0x80 | (opcode & 0x0f));
  const uint64_t n = payload.size();
  if (n <= 125) {
    out += static_cast<char>(n);
  } else if (n <= 0xffff) {
    out += static_cast<char>(126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xff);
  } else {
    out += static_cast<char>(127);
    for (int i = 7; i >= 0; --i) out += static_cast<char>((n >> (8 * i)) & 0xff);
  }
  out += payload;
  return out;
}

std::string buildCloseFrame(uint16_t code) {
  std::string payload;
  payload += static_cast<char>(code >> 8);
  payload += static_cast<char>(code & 0xff);
  return buildServerFrame(kOpClose, payload);
}

}  // namespace cloud
