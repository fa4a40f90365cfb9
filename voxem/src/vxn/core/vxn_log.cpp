#include "voxem/src/vxn/core/vxn_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "voxem/src/vxn/os/vxn_clock.h"

namespace {
std::mutex g_log_mutex;
int g_open_count = 0;
bool g_enabled = false;
FILE *g_out = nullptr;
std::string g_line;
}  // namespace

void vxn_log_open(const char *path) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  if (g_open_count++ > 0) return;  // the first open chooses the output for the whole process
  g_out = nullptr;
  if (path && *path) {
    std::string p(path);
    if (p.size() > 259) p.resize(259);
    g_out = fopen(p.c_str(), "w");
  }
  if (!g_out) g_out = stdout;
  g_line.reserve(1024);
  g_enabled = true;
}

void vxn_log_close() {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  if (g_open_count == 0 || --g_open_count > 0) return;
  g_enabled = false;
  if (g_out && g_out != stdout) fclose(g_out);
  g_out = nullptr;
  std::string().swap(g_line);
}

bool vxn_log_enabled() {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  return g_enabled;
}

int vxn_log_format_time(char *out, size_t size, int64_t unix_ms) {
  // The whole time moves by eight hours, so the date turns over at 16:00 UTC.
  time_t local = static_cast<time_t>(unix_ms / 1000) + 8 * 3600;
  struct tm tmv;
  vxn_clock_utc(local, &tmv);
  return snprintf(out, size, "%02d-%02d-%02d %02d:%02d:%02d.%03d ", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
                  tmv.tm_hour, tmv.tm_min, tmv.tm_sec, static_cast<int>(unix_ms % 1000));
}

void vxn_log_write(const char *file, int line, const char *func, const char *fmt, ...) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  if (!g_enabled || !g_out) return;
  char head[512];
  int n = vxn_log_format_time(head, sizeof head, vxn_clock_unix_us() / 1000);
  snprintf(head + n, sizeof head - n, "%s#%d %s()", file, line, func);
  char msg[4095];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  g_line.assign(head);
  g_line.append(msg);
  if (g_line.empty() || g_line.back() != '\n') g_line.push_back('\n');
  fwrite(g_line.data(), 1, g_line.size(), g_out);
  fflush(g_out);
}
