#include "Student/keyfilter.h"

namespace {

struct KeyRange {
  uint32_t first, last;
};

// Tab; generic Shift/Control/Alt and Pause; the IME keys; Escape and the
// IME conversion keys; Page Up/Down, End, Home; Select, Print, Execute,
// Print Screen; the Windows keys; F1-F24; the browser keys.
constexpr KeyRange kBlocked[] = {
    {0x09, 0x09}, {0x10, 0x13}, {0x15, 0x19}, {0x1B, 0x1F}, {0x21, 0x24},
    {0x29, 0x2C}, {0x5B, 0x5C}, {0x70, 0x87}, {0xA6, 0xAC},
};

bool IsKeyMessage(uint32_t message) {
  return message == kKeyDownMsg || message == kKeyUpMsg || message == kSysKeyDownMsg || message == kSysKeyUpMsg;
}

}  // namespace

bool ShouldSwallowKey(uint32_t message, uint32_t virtualKey, uint32_t flags, bool passAll) {
  if (passAll || !IsKeyMessage(message)) return false;
  if (flags & kAltDownFlag) return true;
  for (const KeyRange& r : kBlocked) {
    if (virtualKey >= r.first && virtualKey <= r.last) return true;
  }
  return false;
}
