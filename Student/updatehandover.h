// Handing over to the student machine's updater: the agent is told to close
// (it would restart the client), the updater is started, and the client
// waits a bounded time for the updater's running flag in version.ini. Then
// it reports Mt_UpdaterRunning (the client ends) or Mt_UpdateFailed.
#pragma once

class OwnedThreads;

// The updater's program beside the client, "Vidura"; the wait for its flag
// runs on one of threads.
void StartUpdater(OwnedThreads& threads);
// How long the running flag is waited for (site setting updater_wait_seconds,
// default 30).
int UpdaterWaitSeconds();
