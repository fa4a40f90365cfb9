// Where the console's two INI files are. version.ini is the INI helpers'
// default file (pass "" as the file); history.ini needs its full path.
// Every access goes through GetIniValue / SetIniValue, one key per call.
#pragma once

#include <string>

// <program folder>/history.ini
std::string HistoryIniPath();

// The console's own version tag, the default of [current] vureziva and
// [current] vevidaz in version.ini.
constexpr const char* kDefaultVersionTag = "Zuvuva_v3.2.5";
