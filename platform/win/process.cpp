#include "platform/win/process.h"
ProcessId SpawnProcess(const std::string&, const std::vector<std::string>&, const std::string&) { return 0; }
ProcessId SpawnCommandLine(const std::string&, const std::string&) { return 0; }
std::string ProcessName(ProcessId) { return ""; }
std::vector<ProcessId> FindProcessIds(const std::string&, bool) { return {}; }
ProcessId FindProcessId(const std::string&, bool) { return 0; }
bool KillProcess(ProcessId) { return false; }
bool KillProcessTree(ProcessId) { return false; }
bool IsProcessRunning(ProcessId) { return false; }
bool WaitProcess(ProcessId, int, int*) { return false; }
