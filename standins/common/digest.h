// Digests and encodings the stand-ins check requests with.
#pragma once

#include <string>

namespace standin {

// MD5 of data as 32 lower-case hexadecimal digits.
std::string Md5Hex(const std::string& data);
// MD5 of data as its 16 raw bytes.
std::string Md5Raw(const std::string& data);
// MD5 of a file's content as hex; empty when the file cannot be read.
std::string FileMd5Hex(const std::string& path);
// Standard Base64 with padding, no line breaks.
std::string Base64Encode(const std::string& data);
// HMAC-SHA1 of data under key, raw 20 bytes.
std::string HmacSha1(const std::string& key, const std::string& data);

}  // namespace standin
