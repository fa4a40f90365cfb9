// Davizevo, the scoring process. The console starts it with
// "port:<port> hWnd:<window>".
#include <cstdlib>
#include <string>

#include "Davizevo/program.h"
#include "base/crashbox.h"
#include "base/minidumper.h"

namespace {
CMiniDumper g_dumper(true, "评分进程，请联系技术人员或重新启动！");
}

int main(int argc, char** argv) {
  if (RunCrashBox(argc, argv)) return 0;
  std::string commandLine;
  for (int i = 1; i < argc; ++i) commandLine += (i > 1 ? " " : "") + std::string(argv[i]);
  int code = RunScoringProcess(commandLine);
  // Worker threads end with the process, as they would have on their own.
  std::_Exit(code);
}
