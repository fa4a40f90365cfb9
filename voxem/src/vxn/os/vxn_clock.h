// The wall clock.
#pragma once
#include <cstdint>
#include <ctime>

// Microseconds since 1970 UTC.
int64_t vxn_clock_unix_us();
// The calendar parts of a time in UTC.
void vxn_clock_utc(time_t t, struct tm *out);
