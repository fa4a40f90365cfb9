// Explicit little-endian encoding of the fixed-layout messages that cross the
// classroom network and the scoring link. A message is a zero-filled block
// of its full length; fields are written and read at their offsets, never by
// casting a struct over the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wire {

using Bytes = std::vector<uint8_t>;

// Writes fields into a block of fixed size. Every write checks its bounds;
// a field that would pass the end is a programming error and throws.
class Writer {
 public:
  explicit Writer(size_t size) : buf_(size, 0) {}

  Writer& i32(size_t offset, int32_t value);
  Writer& u8(size_t offset, uint8_t value);
  // Copies the bytes of `text` into a field of `width` bytes: at most
  // width - 1 bytes of text, then NUL and zeros. The text is taken as it is
  // (already in the wire code page); use TextToWire for program texts.
  Writer& bytes_field(size_t offset, size_t width, std::string_view text);
  // Copies raw bytes with no terminator.
  Writer& raw(size_t offset, std::string_view data);

  const Bytes& bytes() const { return buf_; }
  Bytes take() { return std::move(buf_); }

 private:
  void check(size_t offset, size_t width) const;
  Bytes buf_;
};

// Reads fields from a received block. Reads past the end return zero or an
// empty text, so a short block never reads out of bounds; callers check the
// length of a message before they decode it.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit Reader(const Bytes& b) : Reader(b.data(), b.size()) {}

  int32_t i32(size_t offset) const;
  uint8_t u8(size_t offset) const;
  // The bytes of a NUL-terminated field (up to the NUL or the field's end).
  std::string bytes_field(size_t offset, size_t width) const;
  size_t size() const { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

// The classroom network carries texts in the GBK code page; inside the
// programs texts are UTF-8. A character GBK cannot hold travels as "?".
std::string TextToWire(std::string_view utf8);
// *valid, when given, says whether the bytes were GBK text throughout (bytes
// that are not come out as U+FFFD).
std::string TextFromWire(std::string_view gbk, bool* valid = nullptr);

// Cuts wire text to at most `max_bytes` bytes without splitting a two-byte
// GBK character.
std::string CutWireText(std::string_view gbk, size_t max_bytes);

// A program text (UTF-8) into a text field of `width` bytes, converted and
// cut to fit; and back.
void PutText(Writer& w, size_t offset, size_t width, std::string_view utf8);
std::string GetText(const Reader& r, size_t offset, size_t width, bool* valid = nullptr);

}  // namespace wire
