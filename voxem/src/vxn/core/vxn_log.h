// The library's own log, switched on by the configuration's "sdkLog" member.
#pragma once
#include <cstddef>
#include <cstdint>

void vxn_log_open(const char *path);
void vxn_log_close();
bool vxn_log_enabled();
void vxn_log_write(const char *file, int line, const char *func, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
// Writes the line's time stamp (China standard time, UTC+8) for a Unix time in
// milliseconds; returns the number of characters written.
int vxn_log_format_time(char *out, size_t size, int64_t unix_ms);

#define vxn_log(...) vxn_log_write(__FILE__, __LINE__, __func__, __VA_ARGS__)
