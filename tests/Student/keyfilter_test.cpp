/*
 * Runs a table of key events through ShouldSwallowKey and compares each verdict with the expected
 * one. The function gets the message, key code, flags and pass-all switch as arguments, so no
 * window or keyboard hook is needed. Several rows sit at the edge of a blocked range, so that a
 * bound moved by one shows up: 0x87 is swallowed and 0x88 passes, 0xAC is swallowed and 0xAD
 * passes.
 */
#include "Student/keyfilter.h"

#include <gtest/gtest.h>

namespace {

struct KeyCase {
  const char* what;
  // Letters and digits use their character as key code, in upper case for letters.
  uint32_t message, key, flags;
  // When true, even a key that is otherwise blocked goes through; the last two rows repeat Alt+Tab
  // and Escape with only this changed.
  bool passAll;
  bool swallowed;
};

// The row with message 0x102 carries Tab and the Alt flag, yet passes: the message is decisive
// before the key.
const KeyCase kCases[] = {
    {"Alt+Tab", kSysKeyDownMsg, 0x09, kAltDownFlag, false, true},
    {"Alt+F4", kSysKeyDownMsg, 0x73, kAltDownFlag, false, true},
    {"Alt with a letter", kSysKeyDownMsg, 'A', kAltDownFlag, false, true},
    {"Tab", kKeyDownMsg, 0x09, 0, false, true},
    {"generic Shift", kKeyDownMsg, 0x10, 0, false, true},
    {"Pause", kKeyUpMsg, 0x13, 0, false, true},
    {"IME Kana", kKeyDownMsg, 0x15, 0, false, true},
    {"Hanja", kKeyDownMsg, 0x19, 0, false, true},
    {"0x1A passes", kKeyDownMsg, 0x1A, 0, false, false},
    {"Escape", kKeyDownMsg, 0x1B, 0, false, true},
    {"ModeChange", kKeyDownMsg, 0x1F, 0, false, true},
    {"Space", kKeyDownMsg, 0x20, 0, false, false},
    {"Page Up", kKeyDownMsg, 0x21, 0, false, true},
    {"Home", kKeyDownMsg, 0x24, 0, false, true},
    {"Left arrow", kKeyDownMsg, 0x25, 0, false, false},
    {"Down arrow", kKeyDownMsg, 0x28, 0, false, false},
    {"Select", kKeyDownMsg, 0x29, 0, false, true},
    {"Print Screen", kKeyDownMsg, 0x2C, 0, false, true},
    {"Insert", kKeyDownMsg, 0x2D, 0, false, false},
    {"Delete", kKeyDownMsg, 0x2E, 0, false, false},
    {"digit 5", kKeyDownMsg, '5', 0, false, false},
    {"letter Z", kKeyUpMsg, 'Z', 0, false, false},
    {"left Windows", kKeyDownMsg, 0x5B, 0, false, true},
    {"right Windows", kKeyUpMsg, 0x5C, 0, false, true},
    {"Apps key passes", kKeyDownMsg, 0x5D, 0, false, false},
    {"F1", kKeyDownMsg, 0x70, 0, false, true},
    {"F12", kKeyDownMsg, 0x7B, 0, false, true},
    {"F24", kKeyDownMsg, 0x87, 0, false, true},
    {"0x88 passes", kKeyDownMsg, 0x88, 0, false, false},
    {"left Shift", kKeyDownMsg, 0xA0, 0, false, false},
    {"right Alt", kKeyDownMsg, 0xA5, 0, false, false},
    {"browser Back", kKeyDownMsg, 0xA6, 0, false, true},
    {"browser Home", kKeyDownMsg, 0xAC, 0, false, true},
    {"volume mute passes", kKeyDownMsg, 0xAD, 0, false, false},
    {"Enter", kKeyDownMsg, 0x0D, 0, false, false},
    {"Backspace", kKeyDownMsg, 0x08, 0, false, false},
    {"not a key message", 0x102, 0x09, kAltDownFlag, false, false},
    {"on the console's machine Alt+Tab", kSysKeyDownMsg, 0x09, kAltDownFlag, true, false},
    {"on the console's machine Escape", kKeyDownMsg, 0x1B, 0, true, false},
};

TEST(KeyFilter, SwallowsSwitchingKeysAndPassesTypingKeys) {
  for (const KeyCase& c : kCases)
    EXPECT_EQ(ShouldSwallowKey(c.message, c.key, c.flags, c.passAll), c.swallowed) << c.what;
}

}  // namespace
