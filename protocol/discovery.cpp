/*
 * Checks and converts the texts and replies exchanged by UDP on the classroom network. Input is
 * checked by size and form before it is used, and a reply is accepted only with the server marker.
 */
#include "protocol/discovery.h"

#include <cctype>

namespace proto {

bool IsMacText(std::string_view text) {
  if (text.size() != 17) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Positions 2, 5, 8, 11 and 14 must be dashes; the other twelve take digits or upper-case A to
    // F.
    if (i % 3 == 2) {
      if (c != '-') return false;
    } else if (!std::isdigit(static_cast<unsigned char>(c)) && !(c >= 'A' && c <= 'F')) {
      return false;
    }
  }
  return true;
}

std::string_view WakeUpOrderText(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Without a zero byte, find gives npos and the whole datagram is the text. The view points into
  // data, which must outlive it.
  return text.substr(0, text.find('\0'));
}

// The names are copied with their length into zeroed fields, so each holds
// at most 99 bytes of text.
wire::Bytes DiscoveryReply::Encode() const {
  wire::Writer w(with_seat ? kSize : kSizeWithoutSeat);
  w.bytes_field(0, 32, kDiscoveryServerMarker);
  wire::PutText(w, 32, 100, teacher_name);
  wire::PutText(w, 132, 100, exam_name);
  if (with_seat) w.i32(232, seat_no);
  return w.take();
}

std::optional<DiscoveryReply> DiscoveryReply::Decode(const uint8_t* data, size_t size) {
  if (size != kSize) return std::nullopt;
  wire::Reader r(data, size);
  if (r.bytes_field(0, 32) != kDiscoveryServerMarker) return std::nullopt;
  DiscoveryReply m;
  m.teacher_name = wire::GetText(r, 32, 100);
  m.exam_name = wire::GetText(r, 132, 100);
  m.seat_no = r.i32(232);
  return m;
}

}  // namespace proto
