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
  // The last session that was over (ended, reset or given up): its exam
  // number, and the state and session number of its exam's record after it.
  // The database may not have taken that record (a full disk); this tells an
  // interrupted session from one that is over.
  std::string overExamNo;
  int32_t overStatus = 0;
  int32_t overExamNum = 0;
};
SavedExamSettings ReadSavedExamSettings();
// Notes in history.ini that the session of examNo is over.
void SaveSessionOver(const std::string& examNo, int32_t status, int32_t examNum);

// The console's own version tag, the default of [current] vureziva and
// [current] vevidaz in version.ini.
constexpr const char* kDefaultVersionTag = "Zuvuva_v3.2.5";
