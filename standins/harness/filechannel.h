// The file channel as a student machine uses it: one short connection per
// transfer, a request header, a DownloadMsg, then the file's bytes.
#pragma once

#include <cstdint>
#include <string>

#include "standins/harness/record.h"

namespace harness {

class Recorder;

struct DownloadOptions {
  std::int32_t request = 8;  // 8 exam package, 3 update package
  std::string save_path;     // when set, the bytes received are written there
  bool keep_data = false;    // keep the bytes in DownloadResult::data
  bool hash = true;          // compute the SHA-256 of the bytes
  int timeout_ms = 5000;     // longest silence of the console
  std::string from;          // the local address to connect from ("" any)
};

struct DownloadResult {
  bool connected = false;
  bool got_header = false;
  std::string header;  // the 220-byte DownloadMsg
  std::int64_t size = -1;
  std::int64_t received = 0;
  bool complete = false;  // the header and all announced bytes arrived
  std::string sha256;     // lower-case hex
  std::string data;       // only with keep_data
};

struct UploadOptions {
  std::int64_t truncate = -1;  // >= 0: send only that many bytes, then close
  std::int32_t already = 0;    // the DownloadMsg's bytes already transferred
  std::int32_t counter = 0;    // the DownloadMsg's upload counter
  int timeout_ms = 5000;       // wait for the console to close after the file
  std::string from;            // the local address to connect from ("" any)
};

struct UploadResult {
  bool connected = false;
  bool sent_all = false;  // every byte meant to be sent was sent
  std::int64_t sent = 0;  // file bytes sent
  bool closed = false;    // the connection ended (by the console, or by us on truncate)
};

// The record line of a download is made with `student` as its name.
DownloadResult Download(const std::string& host, int port, std::int32_t uid, const DownloadOptions& options,
                        Recorder* record = nullptr, const std::string& student = "");
UploadResult Upload(const std::string& host, int port, std::int32_t uid, const std::string& name,
                    const std::string& data, const UploadOptions& options = {});

}  // namespace harness
