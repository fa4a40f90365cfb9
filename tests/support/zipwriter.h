// Zip archives written byte by byte for the tests of unpacking, so that every
// field an unpacker reads - the name's bytes, the UTF-8 flag, the Unix mode,
// the checksum - is exactly what the test says. Entries are stored
// uncompressed.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct ZipEntry {
  std::string name;  // raw bytes, as they go into the archive
  std::string data;
  bool utf8_flag = false;
  // The Unix mode (type and permission bits) of an archive made on Unix;
  // -1 for an archive made on Windows, which carries none.
  int unix_mode = -1;
  bool bad_checksum = false;  // a CRC that does not match the data
};

std::string MakeZip(const std::vector<ZipEntry>& entries);

// A file entry made on Unix with the given permission bits.
ZipEntry UnixFile(std::string name, std::string data, int permissions = 0644);
// A folder entry ("name/").
ZipEntry Folder(std::string name);

}  // namespace testsupport
