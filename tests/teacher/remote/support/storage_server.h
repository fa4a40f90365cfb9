// A small object storage for tests: accepts path-style PUT /<bucket>/<key>,
// checks the bucket, the signature and Content-MD5 on its own (OpenSSL, not
// the client's code), stores the objects in memory and can be told to fail.
#pragma once

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class StorageServer {
 public:
  struct Put {
    std::string key;
    std::string authorization;
    int status = 0;
  };

  // With cert and key the server speaks HTTPS.
  StorageServer(std::string bucket, std::string key_id, std::string secret, const std::string& cert = "",
                const std::string& key = "")
      : bucket_(std::move(bucket)), key_id_(std::move(key_id)), secret_(std::move(secret)) {
    if (!cert.empty()) {
      server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
      scheme_ = "https";
    } else {
      server_ = std::make_unique<httplib::Server>();
    }
    server_->Put(R"(/([^/]+)/(.+))", [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~StorageServer() {
    server_->stop();
    thread_.join();
  }

  std::string endpoint() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
  // The next n requests answer 500 InternalError.
  void FailNext(int n) { fail_next_ = n; }
  // Every request waits this long before it is answered.
  void Delay(int ms) { delay_ms_ = ms; }
  // Requests that reached the storage so far, answered or not.
  int Arrivals() const { return arrivals_; }

  std::map<std::string, std::string> Objects() {
    std::lock_guard<std::mutex> guard(lock_);
    return objects_;
  }
  std::vector<Put> Puts() {
    std::lock_guard<std::mutex> guard(lock_);
    return puts_;
  }

  static std::string Base64(const unsigned char* bytes, size_t n) {
    std::string out(4 * ((n + 2) / 3) + 1, '\0');
    int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(n));
    out.resize(static_cast<size_t>(len));
    return out;
  }
  static std::string Md5Base64(const std::string& body) {
    unsigned char digest[16];
    unsigned int len = 0;
    EVP_Digest(body.data(), body.size(), digest, &len, EVP_md5(), nullptr);
    return Base64(digest, len);
  }

 private:
  static std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  }

  std::string Signature(const httplib::Request& req, const std::string& bucket, const std::string& key) const {
    std::map<std::string, std::string> oss;
    for (const auto& [name, value] : req.headers) {
      if (Lower(name).rfind("x-oss-", 0) == 0) oss[Lower(name)] = value;
    }
    std::string text = req.method + "\n" + req.get_header_value("Content-MD5") + "\n" +
                       req.get_header_value("Content-Type") + "\n" + req.get_header_value("Date") + "\n";
    for (const auto& [name, value] : oss) text += name + ":" + value + "\n";
    text += "/" + bucket + "/" + key;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha1(), secret_.data(), static_cast<int>(secret_.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &len);
    return Base64(mac, len);
  }

  static void Error(httplib::Response& res, int status, const std::string& code) {
    res.status = status;
    res.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code + "</Code><Message>refused: " +
                        code + "</Message><RequestId>REQ" + std::to_string(status) + "</RequestId></Error>",
                    "application/xml");
  }

  void Handle(const httplib::Request& req, httplib::Response& res) {
    ++arrivals_;
    if (delay_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_.load()));
    std::string bucket = req.matches[1];
    std::string key = httplib::detail::decode_url(req.matches[2], false);
    std::string auth = req.get_header_value("Authorization");
    if (fail_next_ > 0) {
      --fail_next_;
      Error(res, 500, "InternalError");
    } else if (bucket != bucket_) {
      Error(res, 404, "NoSuchBucket");
    } else if (auth.rfind("OSS " + key_id_ + ":", 0) != 0) {
      Error(res, 403, "InvalidAccessKeyId");
    } else if (auth.substr(key_id_.size() + 5) != Signature(req, bucket, key)) {
      Error(res, 403, "SignatureDoesNotMatch");
    } else if (req.get_header_value("Content-MD5") != Md5Base64(req.body)) {
      Error(res, 400, "InvalidDigest");
    } else {
      res.status = 200;
      res.set_header("ETag", "\"etag\"");
      res.set_header("x-oss-request-id", "REQOK");
      std::lock_guard<std::mutex> guard(lock_);
      objects_[key] = req.body;
    }
    std::lock_guard<std::mutex> guard(lock_);
    puts_.push_back({key, auth, res.status});
  }

  std::string bucket_, key_id_, secret_;
  std::string scheme_ = "http";
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> fail_next_{0};
  std::atomic<int> delay_ms_{0};
  std::atomic<int> arrivals_{0};
  std::mutex lock_;
  std::map<std::string, std::string> objects_;
  std::vector<Put> puts_;
};
