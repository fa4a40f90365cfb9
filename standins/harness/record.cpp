#include "standins/harness/record.h"

#include <atomic>
#include <chrono>

#include "standins/harness/bytes.h"
#include "standins/harness/fields.h"

namespace harness {

namespace {
const auto kStart = std::chrono::steady_clock::now();
std::atomic<std::int64_t> g_seq{0};

// Length of the UTF-8 sequence starting at s[i], 0 when it is not one.
std::size_t Utf8Length(const std::string& s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return 0;
  }
  return n;
}
}  // namespace

void Stamp(Received& r) {
  r.seq = ++g_seq;
  r.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kStart).count();
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = Utf8Length(text, i);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || n == 0) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
      ++i;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  return out + "\"";
}

std::string RecordLine(const Received& r) {
  std::string line = "{\"seq\":" + std::to_string(r.seq) + ",\"ms\":" + std::to_string(r.ms) +
                     ",\"student\":" + JsonString(r.student) + ",\"channel\":" + JsonString(r.channel);
  bool datagram = r.channel == "discovery" || r.channel == "udp";
  if (!datagram) {
    line += ",\"type\":" + std::to_string(r.type) + ",\"uid\":" + std::to_string(r.uid);
  }
  std::int64_t length = r.channel == "file" ? static_cast<std::int64_t>(r.bytes.size()) + r.received
                                            : static_cast<std::int64_t>(r.bytes.size());
  line += ",\"length\":" + std::to_string(length) + ",\"hex\":\"" + ToHex(r.bytes) + "\"";
  if (r.partial) line += ",\"partial\":true";
  if (datagram) line += ",\"from\":" + JsonString(r.from);
  if (r.channel == "file") {
    line += ",\"size\":" + std::to_string(r.size) + ",\"received\":" + std::to_string(r.received) +
            ",\"sha256\":" + JsonString(r.sha256);
  }
  std::string fields = r.partial ? std::string() : DecodeFields(r);
  if (!fields.empty()) line += ",\"fields\":" + fields;
  return line + "}";
}

Recorder::~Recorder() {
  if (file_) std::fclose(file_);
}

bool Recorder::Open(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_) std::fclose(file_);
  file_ = std::fopen(path.c_str(), "ab");
  return file_ != nullptr;
}

void Recorder::Write(const Received& r) {
  std::string line = RecordLine(r) + "\n";
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_) return;
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

}  // namespace harness
