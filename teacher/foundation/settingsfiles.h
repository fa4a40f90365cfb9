// Where the console's two INI files are. version.ini is the INI helpers'
// default file (pass "" as the file); history.ini needs its full path.
// Every access goes through GetIniValue / SetIniValue, one key per call.
#pragma once

#include <cstdint>
#include <string>

// <program folder>/history.ini
std::string HistoryIniPath();

// history.ini [exam]: the exam whose progress was saved last and the
// teacher who entered it. A missing or empty value reads as "" or 0.
struct SavedExamSettings {
  std::string examId;
  int32_t examNum = 0;
  int32_t ansNum = 0;
  std::string teacherId;
  std::string teacherName;
};
SavedExamSettings ReadSavedExamSettings();

// The console's own version tag, the default of [current] vureziva and
// [current] vevidaz in version.ini.
constexpr const char* kDefaultVersionTag = "Zuvuva_v3.2.5";
