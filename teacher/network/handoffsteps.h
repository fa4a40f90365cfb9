// The points where an answer passes between the file channel, the scoring
// link's queue and the count of the answers a lost scoring process held. The
// locks there decide which orders of these steps can happen; a test installs
// a hook to hold a thread at one of them and so puts the others' steps in
// between. Nothing is installed otherwise.
#pragma once

enum class HandOffStep {
  kAnswerHanded,  // transfer thread: the answer is handed to scoring, its job not yet queued
  kJobTaken,      // job thread: the job is off the queue and not yet sent
  // job thread: an end of answering is off the queue, neither noted as sent
  // nor sent
  kFinishTaken,
  kCountingLost,  // the answers of a lost process are about to be counted
  kGivingUp,      // receive thread: a lost process is about to be given up on
  // accept thread: the connection's process is checked, the connection not
  // yet taken
  kConnectionChecked,
  // UI thread: a restored training is about to count the answers its
  // scoring process held when the console went down
  kSettlingRestoredScoring,
};

using HandOffHook = void (*)(HandOffStep step);

// nullptr removes the hook.
void SetHandOffHook(HandOffHook hook);
// Calls the hook, if one is installed, on the calling thread.
void ReachHandOffStep(HandOffStep step);
