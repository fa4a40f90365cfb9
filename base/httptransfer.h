// Blocking web transfers, one request each on the caller's thread: a
// download into a file, a POST of a body as it is and a multipart form.
// Every transfer opens a connection of its own and checks the peer's
// certificate and host name, against the site's CA file (setting ca_file)
// when one is set, else against the system's. Every transfer speaks http and
// https only, redirects too: an address of another scheme fails it with
// CURLE_UNSUPPORTED_PROTOCOL and nothing read. libcurl stays inside: results
// carry its codes, which curl_result in base/curlmulti.h names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <stop_token>
#include <string>

namespace http {

// How one transfer runs; every bound is off unless set.
struct TransferOptions {
  long timeoutSeconds = 0;                                 // the whole transfer
  long connectTimeoutSeconds = 0;                          // making the connection; 0: libcurl's own bound
  long stallSeconds = 0;                                   // given up when slower than 1 byte/s for this long
  long maxRedirects = 0;                                   // redirects followed, each with its referrer; 0: none
  std::string proxy;                                       // an HTTP proxy with basic authentication; "": direct
  std::string userAgent;                                   // "": none sent
  size_t replyLimit = std::numeric_limits<size_t>::max();  // reply bytes kept; the rest is read and dropped
  bool longReplyFails = false;                             // a reply past replyLimit fails the transfer instead
  std::stop_token stop;                                    // a stop ends the transfer as a failed one
  // Told the bytes received so far and the whole length, 0 while the reply
  // has not said it; runs on the caller's thread, inside the transfer.
  std::function<void(int64_t received, int64_t total)> progress;
};

struct TransferResult {
  int code = 0;           // libcurl's result; 0 when the transfer completed
  long httpStatus = 0;    // the reply's status; 0 when none came
  std::string reply;      // the reply's body (downloads keep it in their file)
  std::string error;      // what went wrong, for a log; "" when nothing did
  bool fileMade = false;  // a download's file could be created
  bool ok() const { return code == 0; }
};

// Where the bytes of a download land.
enum class Landing {
  // Under path + ".part", renamed to path once the transfer completed: a
  // failed or partial download never sits under path, and leaves nothing.
  kWhenComplete,
  // Straight into path: a failed transfer leaves there what had arrived.
  kInPlace,
};

// GETs url into the file at path. A reply whose status is not a success
// (2xx) fails the transfer: an error page, or a redirect not followed, is
// not the file.
TransferResult DownloadToFile(const std::string& url, const std::string& path, Landing landing,
                              const TransferOptions& options = {});

// POSTs body as it is, as a form-encoded request body, and keeps the reply
// whatever its status.
TransferResult PostBody(const std::string& url, const std::string& body, const TransferOptions& options = {});

// A multipart/form-data POST: every text as a field, then every file as a
// file field named by its key, sent with the file's own name and the type
// application/octet-stream. Keeps the reply whatever its status.
struct Form {
  std::map<std::string, std::string> texts;  // field -> value
  std::map<std::string, std::string> files;  // field -> file path
};
TransferResult PostForm(const std::string& url, const Form& form, const TransferOptions& options = {});

// libcurl's text for a result code, for logs.
std::string ResultText(int code);

}  // namespace http
