#include "protocol/proxy.h"

#include "protocol/command.h"

namespace proto {

Bytes ProxyInfo::Encode() const {
  wire::Writer w(kSize);
  w.i32(0, TcpProxyInfo).i32(4, uid);
  w.bytes_field(8, 24, ip);
  w.i32(32, port);
  return w.take();
}

std::optional<ProxyInfo> ProxyInfo::Decode(const Bytes& msg) {
  if (msg.size() < kSize) return std::nullopt;
  wire::Reader r(msg);
  return ProxyInfo{r.i32(4), r.bytes_field(8, 24), r.i32(32)};
}

Bytes ProxyRequest::Encode() const {
  const size_t length = text.size() + kMinLength;
  wire::Writer w(8 + length);
  w.i32(0, TcpProxyReq).i32(4, uid).i32(8, static_cast<int32_t>(length)).i32(12, seq);
  w.raw(16, text);
  return w.take();
}

std::optional<int32_t> ProxyRequest::LengthField(const uint8_t* data, size_t size) {
  if (size < 12) return std::nullopt;
  int32_t length = wire::Reader(data, size).i32(8);
  if (length < kMinLength || length > kMaxLength) return std::nullopt;
  return length;
}

std::optional<ProxyRequest> ProxyRequest::Decode(const Bytes& msg) {
  auto length = LengthField(msg.data(), msg.size());
  if (!length || msg.size() < 8 + static_cast<size_t>(*length)) return std::nullopt;
  wire::Reader r(msg);
  ProxyRequest m;
  m.uid = r.i32(4);
  m.seq = r.i32(12);
  // The text ends at its NUL or at the end of the declared length.
  m.text = r.bytes_field(16, static_cast<size_t>(*length) - 8);
  return m;
}

Bytes ProxyResponse::Encode() const {
  wire::Writer w(text.size() + 17);
  w.i32(0, TcpProxyRes).i32(4, uid).i32(8, static_cast<int32_t>(text.size() + 8)).i32(12, seq);
  w.raw(16, text);
  return w.take();
}

std::optional<ProxyResponse> ProxyResponse::Decode(const Bytes& msg) {
  if (msg.size() < 17) return std::nullopt;
  wire::Reader r(msg);
  int32_t n8 = r.i32(8);
  if (n8 < 8 || msg.size() < static_cast<size_t>(n8) + 9) return std::nullopt;
  ProxyResponse m;
  m.uid = r.i32(4);
  m.seq = r.i32(12);
  m.text.assign(reinterpret_cast<const char*>(msg.data() + 16), static_cast<size_t>(n8) - 8);
  return m;
}

}  // namespace proto
