// Download of the package address, only when the stand-in is told to:
// HTTP or HTTPS only, TLS checked against the site's CA file, into a
// temporary folder that is removed again once the package is measured.
#pragma once

#include <cstdint>
#include <string>

namespace standin {

struct FetchResult {
  bool ok = false;
  long http_status = 0;
  int64_t bytes = 0;
  std::string md5;  // of the package, hex
  std::string error;
};

// ca_file "" uses the system's CA store.
FetchResult FetchPackage(const std::string& url, const std::string& ca_file);

}  // namespace standin
