// SHA-1 and Base64 as the websocket, the cipher keys and the signatures use them.
#pragma once
#include <cstddef>
#include <string>

void vxn_sha1(const void *data, size_t len, unsigned char out[20]);
// The 40 lower-case hexadecimal digits of SHA-1 over the text.
std::string vxn_sha1_hex(const std::string &text);
std::string vxn_base64(const unsigned char *data, size_t len);
