// Helper of the INI tests: writes keys <prefix>0 .. <prefix><n-1> into
// [shared] of the file, each with the value "v<i>". Exit code 0 when every
// write succeeded.
#include <cstdlib>
#include <string>

#include "platform/win/profile.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::string file = argv[1], prefix = argv[2];
  int n = std::atoi(argv[3]);
  for (int i = 0; i < n; ++i)
    if (!WriteProfileString(file, "shared", prefix + std::to_string(i), "v" + std::to_string(i))) return 1;
  return 0;
}
