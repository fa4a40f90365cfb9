// The names of the entries of a zip the console wrote, to compare with what
// should be in it.
#pragma once

#include <zip.h>

#include <set>
#include <string>

namespace zipread {

// Empty when the file is no zip.
inline std::set<std::string> ZipNames(const std::string& path) {
  std::set<std::string> names;
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!z) return names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i)
    names.insert(zip_get_name(z, static_cast<zip_uint64_t>(i), 0));
  zip_close(z);
  return names;
}

}  // namespace zipread
