// Little-endian fields, fixed text fields and hex, as the classroom network
// lays out its messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace harness {

// Writes v at offset of buf (which must be long enough), little-endian.
void PutInt32(std::string& buf, std::size_t offset, std::int32_t v);
std::int32_t GetInt32(std::string_view buf, std::size_t offset);
// Copies text into the field of width bytes at offset: at most width - 1 bytes
// of it, the rest of the field stays as it was (messages start zeroed).
void PutText(std::string& buf, std::size_t offset, std::size_t width, std::string_view text);
// The text of a field: its bytes up to the first NUL or the field's end.
std::string GetText(std::string_view buf, std::size_t offset, std::size_t width);

std::string ToHex(std::string_view bytes);
// False when hex has an odd length or a character that is not a hex digit.
bool FromHex(std::string_view hex, std::string* bytes);

}  // namespace harness
