// Helper of the process and mutex tests.
//   sleep                 sleeps 30 s
//   tree <depth>          starts two copies of "tree <depth-1>" (depth > 0), sleeps
//   mutex <name> <file>   takes the named mutex, writes "held" or "exists" to file, sleeps
//   args <file> ...       writes its working folder and arguments to file, one a line
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "platform/win/mutex.h"
#include "platform/win/paths.h"
#include "platform/win/process.h"

namespace {
void Sleep() { std::this_thread::sleep_for(std::chrono::seconds(30)); }
}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "sleep") {
    Sleep();
  } else if (mode == "tree" && argc > 2) {
    int depth = std::stoi(argv[2]);
    if (depth > 0) {
      for (int i = 0; i < 2; ++i) SpawnProcess(GetProgramPath(), {"tree", std::to_string(depth - 1)});
    }
    Sleep();
  } else if (mode == "mutex" && argc > 3) {
    NamedMutex m = NamedMutex::Create(argv[2]);
    {
      std::ofstream out(std::string(argv[3]) + ".part");
      out << (m.held() ? "held" : m.already_exists() ? "exists" : "failed");
    }
    std::rename((std::string(argv[3]) + ".part").c_str(), argv[3]);
    Sleep();
  } else if (mode == "args" && argc > 2) {
    std::ofstream out(argv[2]);
    char cwd[4096];
    out << (getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n";
    for (int i = 3; i < argc; ++i) out << argv[i] << "\n";
  } else {
    return 2;
  }
  return 0;
}
