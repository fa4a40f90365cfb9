// These tests run without a display: the headless back end is forced before
// the toolkit starts.
#include <cstdlib>

namespace {
const int kForceHeadless = [] {
  setenv("UI_BACKEND", "headless", 1);
  return 0;
}();
}  // namespace
