// Vureziva: stand-in for the console as the console updater meets it. Copied
// into a console folder, it does what the console does around its runs:
//
//   1. takes the console's instance lock "Vureziva" (held already: records
//      "refused" and exits 1);
//   2. sets version.ini [running] main = "1" beside itself;
//   3. appends a "started" line to its record and stays until SIGTERM or
//      SIGINT, or until its stay is over;
//   4. sets [running] main = "0", releases the lock, appends "ended", exits 0.
//
// Killed with SIGKILL it leaves main at "1" without holding the lock, as a
// crashed console does.
//
// Switches, from the environment (the updater starts it without arguments)
// or as options when run by hand:
//   STANDIN_CONSOLE_RECORD=FILE   --record FILE   the record (JSON lines)
//   STANDIN_CONSOLE_STAY_MS=N     --stay-ms N     longest stay (default 60000)
//
// A record line: t, event ("started", "ended", "refused"), pid, ppid,
// program (its own path), folder, cwd, arguments, main_before (the flag it
// found), current (version.ini [current] vureziva).
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win/mutex.h"
#include "platform/win/paths.h"
#include "platform/win/profile.h"
#include "standins/common/jsontext.h"

namespace {

struct Switches {
  std::string record;
  long stay_ms = 60000;
};

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool ParseSwitches(int argc, char** argv, Switches* sw) {
  sw->record = Env("STANDIN_CONSOLE_RECORD");
  if (!Env("STANDIN_CONSOLE_STAY_MS").empty()) sw->stay_ms = std::atol(Env("STANDIN_CONSOLE_STAY_MS").c_str());
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--record" && i + 1 < argc) {
      sw->record = argv[++i];
    } else if (arg == "--stay-ms" && i + 1 < argc) {
      sw->stay_ms = std::atol(argv[++i]);
    } else {
      return false;
    }
  }
  return true;
}

void Record(const Switches& sw, const char* event, const std::vector<std::string>& args,
            const std::string& main_before) {
  if (sw.record.empty()) return;
  rapidjson::Document doc = standin::TimedRecord();
  auto& a = doc.GetAllocator();
  standin::AddText(doc, "event", event);
  doc.AddMember("pid", static_cast<int64_t>(getpid()), a);
  doc.AddMember("ppid", static_cast<int64_t>(getppid()), a);
  standin::AddText(doc, "program", GetProgramPath());
  standin::AddText(doc, "folder", GetProgramDir());
  std::error_code ec;
  standin::AddText(doc, "cwd", std::filesystem::current_path(ec).string());
  rapidjson::Value list(rapidjson::kArrayType);
  for (const std::string& arg : args) list.PushBack(rapidjson::Value(arg.c_str(), a), a);
  doc.AddMember("arguments", list, a);
  standin::AddText(doc, "main_before", main_before);
  standin::AddText(doc, "current", ReadProfileString(GetProgramDir() + "/version.ini", "current", "vureziva"));
  standin::AppendJsonLine(sw.record, doc);
}

// Waits for SIGTERM or SIGINT, at most stay_ms.
void Stay(long stay_ms) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  timespec limit{stay_ms / 1000, (stay_ms % 1000) * 1000000};
  while (sigtimedwait(&stop, nullptr, &limit) < 0 && errno == EINTR) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Blocked before anything else, so that a stop arriving early waits for Stay.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigprocmask(SIG_BLOCK, &stop, nullptr);

  Switches sw;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!ParseSwitches(argc, argv, &sw)) {
    fprintf(stderr, "usage: Vureziva [--record FILE] [--stay-ms N]\n");
    return 2;
  }
  const std::string ini = GetProgramDir() + "/version.ini";
  const std::string main_before = ReadProfileString(ini, "running", "main");
  NamedMutex own = NamedMutex::Create("Vureziva");
  if (!own.held()) {
    Record(sw, "refused", args, main_before);
    return 1;
  }
  WriteProfileString(ini, "running", "main", "1");
  Record(sw, "started", args, main_before);
  Stay(sw.stay_ms);
  WriteProfileString(ini, "running", "main", "0");
  own.Release();
  Record(sw, "ended", args, main_before);
  return 0;
}
