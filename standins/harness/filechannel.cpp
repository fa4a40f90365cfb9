#include "standins/harness/filechannel.h"

#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "standins/harness/bytes.h"
#include "standins/harness/messages.h"
#include "standins/harness/net.h"

namespace harness {

namespace {

struct Sha256 {
  Sha256() : ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx); }
  void Add(const char* p, std::size_t n) { EVP_DigestUpdate(ctx, p, n); }
  std::string Hex() {
    unsigned char out[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, out, &len);
    return ToHex(std::string(reinterpret_cast<char*>(out), len));
  }
  EVP_MD_CTX* ctx;
};

// Reads exactly n bytes into out; false when the stream ends, fails or stays
// silent longer than timeout_ms first (what arrived is kept in out).
bool ReadExactly(int fd, std::size_t n, std::string* out, int timeout_ms) {
  char buf[8192];
  while (out->size() < n) {
    long r = RecvWithin(fd, buf, std::min(sizeof buf, n - out->size()), timeout_ms);
    if (r <= 0) return false;
    out->append(buf, static_cast<std::size_t>(r));
  }
  return true;
}

void ReceiveBody(int fd, const DownloadOptions& options, DownloadResult* result) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(nullptr, &std::fclose);
  if (!options.save_path.empty()) file.reset(std::fopen(options.save_path.c_str(), "wb"));
  Sha256 sha;
  std::vector<char> buf(64 * 1024);
  while (result->received < result->size) {
    auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(buf.size()), result->size - result->received));
    long r = RecvWithin(fd, buf.data(), want, options.timeout_ms);
    if (r <= 0) break;
    auto n = static_cast<std::size_t>(r);
    if (options.hash) sha.Add(buf.data(), n);
    if (file) std::fwrite(buf.data(), 1, n, file.get());
    if (options.keep_data) result->data.append(buf.data(), n);
    result->received += r;
  }
  result->complete = result->received == result->size;
  if (options.hash) result->sha256 = sha.Hex();
}

}  // namespace

DownloadResult Download(const std::string& host, int port, std::int32_t uid, const DownloadOptions& options,
                        Recorder* record, const std::string& student) {
  DownloadResult result;
  int fd = ConnectTcp(host, port, options.timeout_ms, options.from);
  if (fd < 0) return result;
  result.connected = true;
  if (SendAll(fd, msg::Header(options.request, uid)) &&
      ReadExactly(fd, kDownloadMsgSize, &result.header, options.timeout_ms)) {
    result.got_header = true;
    result.size = GetInt32(result.header, 8);
    if (result.size >= 0) ReceiveBody(fd, options, &result);
  }
  close(fd);

  Received r;
  Stamp(r);
  r.student = student;
  r.channel = "file";
  r.type = options.request;
  r.uid = uid;
  r.bytes = result.header;
  r.partial = !result.complete;
  r.size = result.size;
  r.received = result.received;
  r.sha256 = result.sha256;
  if (record) record->Write(r);
  return result;
}

UploadResult Upload(const std::string& host, int port, std::int32_t uid, const std::string& name,
                    const std::string& data, const UploadOptions& options) {
  UploadResult result;
  int fd = ConnectTcp(host, port, options.timeout_ms, options.from);
  if (fd < 0) return result;
  result.connected = true;
  std::size_t count = data.size();
  if (options.truncate >= 0) count = std::min(count, static_cast<std::size_t>(options.truncate));
  bool ok =
      SendAll(fd, msg::Header(kFileUploadAns, uid)) &&
      SendAll(fd, msg::DownloadMsg(options.already, static_cast<std::int32_t>(data.size()), name, options.counter));
  for (std::size_t at = 0; ok && at < count; at += 8192) {
    std::size_t n = std::min<std::size_t>(8192, count - at);
    ok = SendAll(fd, std::string_view(data).substr(at, n));
    if (ok) result.sent += static_cast<std::int64_t>(n);
  }
  result.sent_all = ok;
  if (options.truncate >= 0) {
    result.closed = true;
  } else {
    // The console sends nothing back; its closing the connection says that it
    // has handled the file.
    shutdown(fd, SHUT_WR);
    char buf[256];
    long r;
    while ((r = RecvWithin(fd, buf, sizeof buf, options.timeout_ms)) > 0) {
    }
    result.closed = r == 0 || r == -1;
  }
  close(fd);
  return result;
}

}  // namespace harness
