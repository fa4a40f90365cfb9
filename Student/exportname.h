// The folder on the desktop that the answer export fills: "第<part>场_<name>".
// The name comes from the console; whatever in it could climb out of the
// desktop or split the path (separators, "..", control characters) is dropped.
#pragma once

#include <cstdint>
#include <string>

std::string ExportFolderName(int32_t partNo, const std::string& realName);
