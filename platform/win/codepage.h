// Code-page conversion. Inside our programs texts are UTF-8; GBK is used where
// bytes cross the classroom network; UTF-16LE is used by some files.
// Characters a target cannot hold become "?" (to GBK) or U+FFFD (from bytes
// that are not valid in their source encoding); *lossless, when given, says
// whether that happened.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

std::string Utf8ToGbk(std::string_view utf8, bool* lossless = nullptr);
std::string GbkToUtf8(std::string_view gbk, bool* lossless = nullptr);

std::u16string Utf8ToUtf16(std::string_view utf8, bool* lossless = nullptr);
std::string Utf16ToUtf8(std::u16string_view utf16, bool* lossless = nullptr);

// UTF-16LE as bytes, optionally starting with the byte-order mark FF FE.
std::string Utf8ToUtf16LeBytes(std::string_view utf8, bool with_bom, bool* lossless = nullptr);
// Reads UTF-16LE bytes; a leading byte-order mark is skipped, an odd last byte
// is lost (and makes the conversion lossy).
std::string Utf16LeBytesToUtf8(std::string_view bytes, bool* lossless = nullptr);

// Length in bytes of the GBK form of a UTF-8 text.
std::size_t GbkByteLength(std::string_view utf8);
// The longest head of a UTF-8 text whose GBK form takes at most max_bytes
// (never cuts a character in two).
std::string CutToGbkBytes(std::string_view utf8, std::size_t max_bytes);
