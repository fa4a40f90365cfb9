// Preloaded into the updater by its tests: the first ZIP_OPEN_FAILURES
// openings of an archive fail as if the package could not be read; later
// ones reach the library.
#include <dlfcn.h>
#include <zip.h>

#include <atomic>
#include <cstdlib>

extern "C" zip_t* zip_open(const char* path, int flags, int* error) {
  static std::atomic<int> left{[] {
    const char* n = std::getenv("ZIP_OPEN_FAILURES");
    return n ? std::atoi(n) : 0;
  }()};
  if (left.fetch_sub(1) > 0) {
    if (error) *error = ZIP_ER_OPEN;
    return nullptr;
  }
  using Open = zip_t* (*)(const char*, int, int*);
  static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "zip_open"));
  return real ? real(path, flags, error) : nullptr;
}
