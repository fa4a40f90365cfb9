// The student program's life: lock-down, single instance, the agent, the
// main window and its message loop, and the way out. Never returns after a
// start (the process ends inside); returns 0 when it refuses to start.
#pragma once

int RunStudentApp();

// The text shown when another edition's client holds the machine.
extern const char* const kOtherEditionText;
