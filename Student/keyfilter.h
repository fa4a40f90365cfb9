// Which keyboard events the locked-down student machine swallows: anything
// with Alt held, and the keys that switch, close or leave a window, open a
// system function or change the input method. Typing keys (letters, digits,
// punctuation, Enter, Backspace, Space, arrows, Insert, Delete and the
// left/right-specific modifiers) pass, so the login form still works.
#pragma once

#include <cstdint>

// Key messages the filter looks at.
constexpr uint32_t kKeyDownMsg = 0x100;
constexpr uint32_t kKeyUpMsg = 0x101;
constexpr uint32_t kSysKeyDownMsg = 0x104;
constexpr uint32_t kSysKeyUpMsg = 0x105;
// Event flag: Alt was held.
constexpr uint32_t kAltDownFlag = 0x20;

// True when the event must not reach any program. passAll is set while the
// client runs on the console's own machine.
bool ShouldSwallowKey(uint32_t message, uint32_t virtualKey, uint32_t flags, bool passAll);
