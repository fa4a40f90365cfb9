// The service's guard loop: starts the agent in the signed-in user's
// session, waits for its end and starts it again 2 s later, until a stop.
// An agent whose session has lost the screen (signed out, another user) is
// ended, so that the next one starts in the session that has it now.
#pragma once

#include "sentrel/service.h"

namespace sentrel {

// The agent's program name in the program folder.
constexpr const char* kAgentProgram = "Wakerly";

void GuardAgentLoop(KeepAlive& service);

}  // namespace sentrel
