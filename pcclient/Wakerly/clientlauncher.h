// Starting the student client on the console's "start" order, unless it
// runs already.
#pragma once

namespace wakerly {

// Single-instance mutex that the student client holds while it runs.
constexpr const char* kClientMutex = "vudaze client";
// The student client's program, beside the agent.
constexpr const char* kClientProgram = "Vevidaz";

// Starts the student client as a process of its own, unless its mutex is
// held; logs what it did. A start that finds the client running is logged
// only with logAlreadyRunning: anyone may send the order again and again.
void StartClientUnlessRunning(bool logAlreadyRunning);

}  // namespace wakerly
