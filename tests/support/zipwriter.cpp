/*
 * Builds an archive in memory in one pass. Each entry's local header, name and data go straight to
 * the output, while its central record gathers in a second string that is appended afterwards,
 * followed by the end record that points back to it. Numbers are written low byte first, as the
 * zip format wants.
 */
#include "tests/support/zipwriter.h"

#include <array>
#include <cstdint>

namespace testsupport {

namespace {

// Works through a table built on the first call. Empty data gives 0, as the all-ones start is
// inverted again at the end.
uint32_t Crc32(const std::string& data) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : data) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

void Put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

constexpr uint32_t kUtf8Flag = 1u << 11;
// The day fills the low five bits, the month the next four, and years since 1980 the rest, which
// gives 0x21.
constexpr uint32_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
constexpr uint32_t kMsdosFolder = 0x10;

// The fields that local and central headers share, from "version needed" on.
void PutCommon(std::string& out, const ZipEntry& e, uint32_t crc) {
  Put16(out, 20);  // version needed
  // Follows the entry's flag alone; the name's bytes are not looked at, so a test can make the two
  // disagree.
  Put16(out, e.utf8_flag ? kUtf8Flag : 0);
  Put16(out, 0);  // stored
  Put16(out, 0);  // time
  Put16(out, kDosDate);
  Put32(out, crc);
  // Compressed and original size are the same because the data is stored.
  Put32(out, static_cast<uint32_t>(e.data.size()));
  Put32(out, static_cast<uint32_t>(e.data.size()));
  Put16(out, static_cast<uint32_t>(e.name.size()));
  Put16(out, 0);  // extra field length
}

}  // namespace

std::string MakeZip(const std::vector<ZipEntry>& entries) {
  std::string out, central;
  for (const ZipEntry& e : entries) {
    // XOR with a nonzero value always changes the sum. Both headers get the same wrong value, so
    // only the data contradicts it.
    const uint32_t crc = Crc32(e.data) ^ (e.bad_checksum ? 0x5A5A5A5Au : 0);
    // Taken before the local header is written, since the central record must point at that
    // header's first byte.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    Put32(out, 0x04034b50);
    PutCommon(out, e, crc);
    out += e.name;
    out += e.data;

    // The empty check must come first: back() on an empty string is undefined.
    const bool folder = !e.name.empty() && e.name.back() == '/';
    Put32(central, 0x02014b50);
    Put16(central, e.unix_mode >= 0 ? (3u << 8) | 30 : 20);  // made by: Unix or MS-DOS
    PutCommon(central, e, crc);
    Put16(central, 0);  // comment length
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    uint32_t external = folder ? kMsdosFolder : 0;
    // The Unix mode sits in the upper half, above the MS-DOS bits: Folder's 040755 gives
    // 0x41ED0010.
    if (e.unix_mode >= 0) external |= static_cast<uint32_t>(e.unix_mode) << 16;
    Put32(central, external);
    Put32(central, offset);
    central += e.name;
  }
  // Must be read before the central records are appended, while the length still marks where they
  // begin.
  const uint32_t central_offset = static_cast<uint32_t>(out.size());
  out += central;
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put32(out, static_cast<uint32_t>(central.size()));
  Put32(out, central_offset);
  Put16(out, 0);
  return out;
}

ZipEntry UnixFile(std::string name, std::string data, int permissions) {
  ZipEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  // 0100000 marks a regular file, so 0644 becomes 0100644.
  e.unix_mode = 0100000 | permissions;
  return e;
}

ZipEntry Folder(std::string name) {
  ZipEntry e;
  e.name = std::move(name) + "/";
  e.unix_mode = 040755;
  return e;
}

}  // namespace testsupport
