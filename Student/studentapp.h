// The student program's life: lock-down, single instance, the agent, the
// main window and its message loop, and the way out. Never returns after a
// start (the process ends inside); returns 0 when it refuses to start.
// The arguments are the program's: a run started again after a fatal error
// carries its order there (fatalrestart.h).
#pragma once

int RunStudentApp(int argc, const char* const* argv);

// The text shown when another edition's client holds the machine.
extern const char* const kOtherEditionText;
