// The upload queue of the running client, sending over the command and file
// channels.
#pragma once

#include "Student/uploadqueue.h"

UploadQueue& TheUploadQueue();

// Whether the console of task's session is known to confirm the packages it
// stores: it said so in this run (saidStoredThisRun), or a package of the
// session was confirmed before, in this run or an earlier one.
bool ConsoleKnownToConfirm(bool saidStoredThisRun, const UpTask& task);
// A package of task's session was confirmed: kept for later runs.
void NoteConsoleConfirms(const UpTask& task);
