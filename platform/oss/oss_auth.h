// Request signing of the object storage: an HMAC-SHA1 over a canonical text
// of the request, keyed with the access key secret, sent as
//   Authorization: OSS <access key id>:<Base64 of the HMAC>
// The canonical text is
//   VERB "\n" Content-MD5 "\n" Content-Type "\n" Date "\n"
//   every "x-oss-" header as "name:value\n" (names lower-cased, sorted)
//   "/" bucket "/" object key
#pragma once

#include <map>
#include <string>

namespace oss_auth {

// headers: every request header by name (any case); only Content-MD5,
// Content-Type, Date and the x-oss- headers take part.
std::string CanonicalText(const std::string& verb, const std::map<std::string, std::string>& headers,
                          const std::string& bucket, const std::string& key);

// Raw 20-byte HMAC-SHA1 of text under secret.
std::string HmacSha1(const std::string& secret, const std::string& text);

std::string Base64(const std::string& bytes);

// The whole Authorization header value.
std::string AuthorizationValue(const std::string& access_key_id, const std::string& access_key_secret,
                               const std::string& canonical_text);

// The Date header for a Unix time: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string HttpDate(long long unix_seconds);

}  // namespace oss_auth
