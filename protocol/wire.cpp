#include "protocol/wire.h"

#include <algorithm>
#include <stdexcept>

#include "platform/win/codepage.h"

namespace wire {

void Writer::check(size_t offset, size_t width) const {
  if (offset > buf_.size() || width > buf_.size() - offset)
    throw std::out_of_range("wire field past the end of the message");
}

Writer& Writer::i32(size_t offset, int32_t value) {
  check(offset, 4);
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) buf_[offset + i] = static_cast<uint8_t>(v >> (8 * i));
  return *this;
}

Writer& Writer::u8(size_t offset, uint8_t value) {
  check(offset, 1);
  buf_[offset] = value;
  return *this;
}

Writer& Writer::bytes_field(size_t offset, size_t width, std::string_view text) {
  check(offset, width);
  if (width == 0) return *this;
  size_t n = std::min(text.size(), width - 1);
  for (size_t i = 0; i < width; ++i) buf_[offset + i] = i < n ? static_cast<uint8_t>(text[i]) : 0;
  return *this;
}

Writer& Writer::raw(size_t offset, std::string_view data) {
  check(offset, data.size());
  for (size_t i = 0; i < data.size(); ++i) buf_[offset + i] = static_cast<uint8_t>(data[i]);
  return *this;
}

int32_t Reader::i32(size_t offset) const {
  if (offset > size_ || size_ - offset < 4) return 0;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(data_[offset + i]) << (8 * i);
  return static_cast<int32_t>(v);
}

uint8_t Reader::u8(size_t offset) const { return offset < size_ ? data_[offset] : 0; }

std::string Reader::bytes_field(size_t offset, size_t width) const {
  if (offset >= size_) return {};
  size_t end = std::min(size_, offset + width);
  size_t n = 0;
  while (offset + n < end && data_[offset + n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(data_ + offset), n);
}

std::string TextToWire(std::string_view utf8) { return Utf8ToGbk(utf8); }

std::string TextFromWire(std::string_view gbk, bool* valid) { return GbkToUtf8(gbk, valid); }

std::string CutWireText(std::string_view gbk, size_t max_bytes) {
  size_t i = 0;
  while (i < gbk.size()) {
    size_t step = (static_cast<uint8_t>(gbk[i]) >= 0x81 && i + 1 < gbk.size()) ? 2 : 1;
    if (i + step > max_bytes) break;
    i += step;
  }
  return std::string(gbk.substr(0, i));
}

void PutText(Writer& w, size_t offset, size_t width, std::string_view utf8) {
  if (width == 0) return;
  w.bytes_field(offset, width, CutWireText(TextToWire(utf8), width - 1));
}

std::string GetText(const Reader& r, size_t offset, size_t width, bool* valid) {
  return TextFromWire(r.bytes_field(offset, width), valid);
}

}  // namespace wire
