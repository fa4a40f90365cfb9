// Object storage as the console uses it: the process-wide set-up and the
// signed whole-file PUT, with plain values in and out. The APR pools, tables
// and counted strings of the storage client stay behind this header.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace oss {

// The process-wide set-up of the storage client; reference-counted, so every
// true needs one ReleaseIo.
bool AcquireIo();
void ReleaseIo();

// What one request goes with.
struct RequestOptions {
  // "host", "host:port", "http://host[:port]" or "https://host[:port]";
  // without a scheme HTTPS is used.
  std::string endpoint;
  std::string accessKeyId;
  std::string accessKeySecret;
  bool isCname = false;  // the endpoint is the bucket's own domain
  long connectTimeoutS = 10;
  // Seconds without a byte moved after which the transfer fails; 0: none.
  long stallTimeoutS = 60;
  std::string caFile;  // empty: the system's bundle
  // When set: the transfer ends, failed, soon after this reads true.
  const std::atomic<bool>* cancel = nullptr;
};

// Outcome of one request: the HTTP status code, or a negative code when no
// answer came; the storage's error code and message when it answered with an
// error.
struct Status {
  int code = 0;
  std::string errorCode;
  std::string errorMessage;
};

// Puts the whole file as object `object` of `bucket`, with headers sent as
// given ("Content-MD5" and "Content-Type" among them are signed).
Status PutObjectFromFile(const RequestOptions& options, const std::string& bucket, const std::string& object,
                         const std::string& file, const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace oss
