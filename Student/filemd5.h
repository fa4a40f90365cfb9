// The MD5 digest of a file, by which the student client checks its
// downloaded exam package and remembers which answer packages were sent.
#pragma once

#include <string>

// MD5 of a file's content in lower-case hex: length 32 the whole digest,
// 16 the middle 16 characters; "" for other lengths or an unreadable file.
std::string FileMd5Hex(const std::string& path, int length = 32);
