// The reporter's crash handlers: at most one per initialiser, each made on
// the first call of its initialiser and kept until the process ends (or the
// library is unloaded).
#pragma once

#include <string>

namespace fallwick {

enum class HandlerKind { kWithContext, kRaw };

// Makes the handler of that kind on the first call only, with dumps going to
// dump_folder and context handed to the callback, and removes the dumps
// there that a killed writer left unfinished; later calls do nothing.
void InstallCrashHandlerOnce(HandlerKind kind, const std::string& dump_folder, void* context);

// Called after each dump, inside the signal handler: tells where the dump
// went, or that it failed, and takes the crash as handled when the dump was
// written. Async-signal-safe.
bool OnMinidumpWritten(const char* dump_folder, const char* dump_id, void* context, bool succeeded);

}  // namespace fallwick
