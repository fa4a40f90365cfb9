// The auto-start agent as a whole: one instance per user and program folder,
// registered to start at sign-in, serving wake-up orders until "close".
#pragma once

namespace wakerly {

// Single-instance mutex of the agent; the student client probes it too.
constexpr const char* kAgentMutex = "auto_qel";

// The whole program. Its arguments are ignored (the autostart entry passes
// "-auto"). The exit code: 0, also when another agent runs already.
int AgentMain(int argc, char** argv);

}  // namespace wakerly
