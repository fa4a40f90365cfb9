#include "platform/oss/oss_auth.h"

#include <apr_base64.h>
#include <apr_sha1.h>

#include <cctype>
#include <ctime>
#include <vector>

namespace oss_auth {

namespace {

std::string Lower(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

std::string HeaderValue(const std::map<std::string, std::string>& headers, const std::string& name) {
  for (const auto& [key, value] : headers) {
    if (Lower(key) == name) {
      return value;
    }
  }
  return "";
}

std::string Sha1(const std::string& bytes) {
  apr_sha1_ctx_t ctx;
  apr_sha1_init(&ctx);
  apr_sha1_update_binary(&ctx, reinterpret_cast<const unsigned char*>(bytes.data()),
                         static_cast<unsigned int>(bytes.size()));
  unsigned char digest[APR_SHA1_DIGESTSIZE];
  apr_sha1_final(digest, &ctx);
  return std::string(reinterpret_cast<const char*>(digest), APR_SHA1_DIGESTSIZE);
}

}  // namespace

std::string CanonicalText(const std::string& verb, const std::map<std::string, std::string>& headers,
                          const std::string& bucket, const std::string& key) {
  std::string text = verb + "\n";
  text += HeaderValue(headers, "content-md5") + "\n";
  text += HeaderValue(headers, "content-type") + "\n";
  text += HeaderValue(headers, "date") + "\n";
  std::map<std::string, std::string> oss_headers;
  for (const auto& [name, value] : headers) {
    std::string lower = Lower(name);
    if (lower.rfind("x-oss-", 0) == 0) {
      oss_headers[lower] = value;
    }
  }
  for (const auto& [name, value] : oss_headers) {
    text += name + ":" + value + "\n";
  }
  text += "/" + bucket + "/" + key;
  return text;
}

std::string HmacSha1(const std::string& secret, const std::string& text) {
  constexpr size_t kBlock = 64;
  std::string key = secret.size() > kBlock ? Sha1(secret) : secret;
  key.resize(kBlock, '\0');
  std::string inner(kBlock, '\0');
  std::string outer(kBlock, '\0');
  for (size_t i = 0; i < kBlock; ++i) {
    inner[i] = static_cast<char>(key[i] ^ 0x36);
    outer[i] = static_cast<char>(key[i] ^ 0x5c);
  }
  return Sha1(outer + Sha1(inner + text));
}

std::string Base64(const std::string& bytes) {
  std::vector<char> out(apr_base64_encode_len(static_cast<int>(bytes.size())));
  int written = apr_base64_encode_binary(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                         static_cast<int>(bytes.size()));
  // The length counts the closing zero.
  return std::string(out.data(), written > 0 ? static_cast<size_t>(written - 1) : 0);
}

std::string AuthorizationValue(const std::string& access_key_id, const std::string& access_key_secret,
                               const std::string& canonical_text) {
  return "OSS " + access_key_id + ":" + Base64(HmacSha1(access_key_secret, canonical_text));
}

std::string HttpDate(long long unix_seconds) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace oss_auth
