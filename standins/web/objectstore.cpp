#include "standins/web/objectstore.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>

#include "standins/common/digest.h"

namespace standin {

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// A key with an empty, "." or ".." part could leave the bucket's folder.
bool SafeKey(const std::string& key) {
  if (key.empty() || key.find('\0') != std::string::npos) return false;
  size_t start = 0;
  while (true) {
    size_t slash = key.find('/', start);
    std::string part = key.substr(start, slash == std::string::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

bool MakeParents(const std::string& path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    std::string dir = path.substr(0, at);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

std::string XmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '&')
      out += "&amp;";
    else
      out += c;
  }
  return out;
}

}  // namespace

HttpOut StorageError(int status, const std::string& code, const std::string& message) {
  HttpOut out;
  out.status = status;
  out.content_type = "application/xml";
  out.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error>\n  <Code>" + code + "</Code>\n  <Message>" +
             XmlEscape(message) + "</Message>\n  <RequestId>standin</RequestId>\n</Error>\n";
  return out;
}

bool ObjectStore::Claims(const HttpIn& in) const {
  std::string host = in.Header("Host");
  return in.method == "PUT" || host.compare(0, account_.bucket.size() + 1, account_.bucket + ".") == 0;
}

bool ObjectStore::Target(const HttpIn& in, std::string* bucket, std::string* key) const {
  std::string host = in.Header("Host");
  std::string path = in.path.empty() ? "" : in.path.substr(1);
  size_t dot = host.find('.');
  if (dot != std::string::npos && host.substr(0, dot) == account_.bucket) {
    *bucket = account_.bucket;
    *key = path;
    return true;
  }
  size_t slash = path.find('/');
  if (slash == std::string::npos) return false;
  *bucket = path.substr(0, slash);
  *key = path.substr(slash + 1);
  return true;
}

std::string ObjectStore::Signature(const std::string& secret, const HttpIn& in, const std::string& bucket,
                                   const std::string& key) {
  std::vector<std::pair<std::string, std::string>> oss_headers;
  for (const auto& [name, value] : in.headers) {
    std::string lower = Lower(name);
    if (lower.compare(0, 6, "x-oss-") == 0) oss_headers.emplace_back(lower, Trim(value));
  }
  std::sort(oss_headers.begin(), oss_headers.end());
  std::string text =
      in.method + "\n" + in.Header("Content-MD5") + "\n" + in.Header("Content-Type") + "\n" + in.Header("Date") + "\n";
  for (const auto& [name, value] : oss_headers) text += name + ":" + value + "\n";
  text += "/" + bucket + "/" + key;
  return Base64Encode(HmacSha1(secret, text));
}

HttpOut ObjectStore::Handle(const HttpIn& in) const {
  if (in.method != "PUT") return StorageError(405, "MethodNotAllowed", "only PUT is served");
  std::string bucket, key;
  if (!Target(in, &bucket, &key) || bucket != account_.bucket) {
    return StorageError(404, "NoSuchBucket", "The specified bucket does not exist.");
  }
  if (!SafeKey(key)) return StorageError(400, "InvalidObjectName", "bad object name");
  std::string auth = in.Header("Authorization");
  const std::string prefix = "OSS ";
  size_t colon = auth.rfind(':');
  if (auth.compare(0, prefix.size(), prefix) != 0 || colon == std::string::npos ||
      auth.substr(prefix.size(), colon - prefix.size()) != account_.key_id) {
    return StorageError(403, "InvalidAccessKeyId", "The OSS Access Key Id you provided does not exist in our records.");
  }
  if (auth.substr(colon + 1) != Signature(account_.key_secret, in, bucket, key)) {
    return StorageError(403, "SignatureDoesNotMatch",
                        "The request signature we calculated does not match the signature you "
                        "provided.");
  }
  std::string md5 = Base64Encode(Md5Raw(in.body));
  if (in.Header("Content-MD5") != md5) {
    return StorageError(400, "InvalidDigest", "The Content-MD5 you specified is not valid.");
  }
  std::string path = dir_ + "/" + bucket + "/" + key;
  std::ofstream out;
  if (MakeParents(path)) out.open(path, std::ios::binary | std::ios::trunc);
  if (!out || !(out << in.body) || !out.flush()) {
    return StorageError(500, "InternalError", "cannot store the object");
  }
  HttpOut ok;
  ok.content_type = "application/xml";
  ok.headers.emplace_back("ETag", "\"" + Md5Hex(in.body) + "\"");
  return ok;
}

}  // namespace standin
