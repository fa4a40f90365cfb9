// The closing box of a crashed program. The crash handler cannot draw, so it
// starts the program again with kCrashBoxArgument and the text; the
// program's main hands its arguments to RunCrashBox before anything else.
#pragma once

constexpr const char* kCrashBoxArgument = "--crash-box";

// For the run the crash handler started: shows the text in a box without
// owner and returns true once the box was closed; the program then ends.
// That run answers automation on "<UI_AUTOMATION>.box".
// For any other run: lets the crash handler show its closing text this way
// and returns false.
bool RunCrashBox(int argc, char** argv);
