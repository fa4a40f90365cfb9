// SHA-1 and Base64 as the websocket, the cipher keys and the signatures use them.
#pragma once
#include <cstddef>
#include <string>

void vxn_sha1(const void *data, size_t len, unsigned char out[20]);
// libcrypto cleans itself up in an exit handler, while an engine's threads
// may still be running (a program may end with engines alive). Called before
// the first engine starts: from then on, a process that ends waits for the
// digests under way, and holds any later one back, before libcrypto goes.
void vxn_sha1_hold_at_exit();
// The 40 lower-case hexadecimal digits of SHA-1 over the text.
std::string vxn_sha1_hex(const std::string &text);
std::string vxn_base64(const unsigned char *data, size_t len);
