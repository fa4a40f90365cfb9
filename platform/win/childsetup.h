// Steps of a forked child before it executes its program. Between fork and
// exec only async-signal-safe calls are allowed (another thread of the parent
// may have held a lock at the fork); everything here keeps to them.
#pragma once

namespace childsetup {

// Hands the error number to the parent through the close-on-exec pipe and
// ends the forked process.
[[noreturn]] void ReportErrorAndExit(int pipe_fd, int err);
// Default handling and an empty mask for every signal, as a freshly started
// program expects, whatever the parent blocked or ignored.
void ResetSignals();
// Standard input from /dev/null.
void InputFromDevNull();
// For the parent: the error number the child wrote to the pipe, 0 when the
// pipe closed empty (the program was executed), -1 when it could not be read.
int ReadChildError(int pipe_fd);

}  // namespace childsetup
