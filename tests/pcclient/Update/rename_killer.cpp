// Preloaded into the updater by its tests: the RENAME_KILL_AT-th rename that
// moves a file into or out of one of the updater's work folders ends the
// process with SIGKILL before it is done, as a user or a power button would
// in the middle of the move.
#include <dlfcn.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

extern "C" int rename(const char* from, const char* to) {
  static const int kill_at = [] {
    const char* n = std::getenv("RENAME_KILL_AT");
    return n ? std::atoi(n) : 0;
  }();
  static std::atomic<int> seen{0};
  if (kill_at > 0 && (std::strstr(from, "/.vidura-") || std::strstr(to, "/.vidura-")) && ++seen == kill_at)
    raise(SIGKILL);
  using Rename = int (*)(const char*, const char*);
  static const Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
  return real(from, to);
}
