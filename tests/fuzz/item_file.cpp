// The item file of a student's answer package, as the console reads it when
// it queues the package's scoring.
#include <cstdint>
#include <string>

#include "teacher/replies/itemfile.h"
#include "fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietLogs();
  int firstType = 0, modelType = 0;
  ParseItemFile(std::string(reinterpret_cast<const char*>(data), size), firstType, modelType);
  return 0;
}
