// The library's private random numbers (masking keys, handshake keys, stream
// serial numbers). They never touch the process-wide rand() state.
#pragma once
#include <cstdint>

uint32_t vxn_random32();
