// Texts cross the classroom network in GBK; the harness is written in UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace harness {

// Characters GBK cannot hold become "?".
std::string Utf8ToGbk(std::string_view utf8);
// *ok (when given) is false when bytes are not valid GBK; such bytes become
// U+FFFD.
std::string GbkToUtf8(std::string_view gbk, bool* ok = nullptr);

}  // namespace harness
