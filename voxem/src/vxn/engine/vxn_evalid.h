// Evaluation ids made by the library when the request names none.
#pragma once
#include <cstdint>

// 24 lower-case hexadecimal digits: time, host-name hash, process id, counter.
void vxn_evalid_format(char out[25], uint32_t seconds, const char *host, uint32_t pid, uint32_t counter);
// A fresh id for this process (the counter starts at 1).
void vxn_evalid_make(char out[25]);
