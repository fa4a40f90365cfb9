#include "Fallwick/crashhandler.h"

#include <memory>
#include <mutex>
#include <string>

#include "Fallwick/debugoutput.h"
#include "platform/crash/crash.h"
#include "platform/crash/dumppart.h"

namespace fallwick {

namespace {

// One installed handler; removing it when the library goes keeps the signal
// handler from calling into unloaded code.
class CrashHandler {
 public:
  CrashHandler(const std::string& dump_folder, void* context)
      : handle_(AddCrashDumpHandler(dump_folder, &OnMinidumpWritten, context)) {
    if (handle_ < 0) DebugOutput("crash handler not installed for " + dump_folder);
  }
  ~CrashHandler() { RemoveCrashDumpHandler(handle_); }
  CrashHandler(const CrashHandler&) = delete;
  CrashHandler& operator=(const CrashHandler&) = delete;

 private:
  int handle_;
};

struct Installed {
  std::once_flag once;
  std::unique_ptr<CrashHandler> handler;
};

Installed& InstalledOf(HandlerKind kind) {
  // Destroyed at process exit (or when the library is unloaded).
  static Installed installed[2];
  return installed[kind == HandlerKind::kWithContext ? 0 : 1];
}

}  // namespace

void InstallCrashHandlerOnce(HandlerKind kind, const std::string& dump_folder, void* context) {
  Installed& installed = InstalledOf(kind);
  std::call_once(installed.once, [&] {
    installed.handler = std::make_unique<CrashHandler>(dump_folder, context);
    // Dumps cut short by a kill are never finished by anyone.
    const int removed = RemoveDeadDumpParts(dump_folder);
    if (removed > 0) DebugOutput("removed " + std::to_string(removed) + " unfinished dumps from " + dump_folder);
  });
}

bool OnMinidumpWritten(const char* dump_folder, const char* dump_id, void* context, bool succeeded) {
  (void)context;
  // Only signal-safe writes here: the crash may have hit while another
  // thread held the locks of the standard streams or of the heap.
  if (succeeded) {
    WriteFromSignalHandler(true, {dump_folder, "/", dump_id, ".dmp\n"});
  } else {
    WriteFromSignalHandler(false, {"dump failed\n"});
  }
  return succeeded;
}

}  // namespace fallwick
