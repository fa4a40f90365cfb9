#include "platform/crash/crash.h"
bool InstallCrashHandler(const CrashHandlerOptions&) { return false; }
std::string CrashDumpPath(long) { return ""; }
