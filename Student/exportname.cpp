#include "Student/exportname.h"

std::string ExportFolderName(int32_t partNo, const std::string& realName) {
  std::string name;
  for (char c : realName) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7F) continue;
    name += c;
  }
  // Dots alone would name this folder or its parent.
  if (name.find_first_not_of('.') == std::string::npos) name.clear();
  return "第" + std::to_string(partNo) + "场_" + name;
}
