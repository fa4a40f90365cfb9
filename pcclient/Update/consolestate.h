// The console as the updater sees it: its running flag in version.ini
// ([running] main, "1" while it runs), its instance lock "Vureziva", and its
// program beside the updater.
#pragma once

namespace vidura {

// Returns once the console has ended: its flag reads "0" (or is missing), or
// nobody holds its instance lock - a console that crashed leaves the flag
// at "1", but its lock went with its process. Checks every 500 ms, for as
// long as it takes.
void WaitUntilConsoleEnded();
// Returns once the console runs: its flag reads "1" and its lock is held.
// Checks every 500 ms, for as long as it takes.
void WaitUntilConsoleRuns();
// Starts the console program of the updater's folder; false (logged) when
// it could not be started.
bool StartConsole();

}  // namespace vidura
