// INI values of the student client: version.ini in the program folder when
// no file is given.
#pragma once

#include <string>

void WriteVersionIni(const std::string& section, const std::string& key, const std::string& value,
                     const std::string& file = "");
// def when the key is missing or its value is empty.
std::string ReadVersionIni(const std::string& section, const std::string& key, const std::string& def,
                           const std::string& file = "");
