#include "teacher/foundation/settingsfiles.h"

#include "teacher/foundation/tool.h"

std::string HistoryIniPath() { return GetExeDir() + "/history.ini"; }

SavedExamSettings ReadSavedExamSettings() {
  const std::string file = HistoryIniPath();
  SavedExamSettings saved;
  saved.examId = GetIniValue("exam", "exam_id", "", file);
  saved.examNum = StringToInt(GetIniValue("exam", "exam_num", "0", file));
  saved.ansNum = StringToInt(GetIniValue("exam", "ans_num", "0", file));
  saved.teacherId = GetIniValue("exam", "teacher_id", "", file);
  saved.teacherName = GetIniValue("exam", "teacher_name", "", file);
  return saved;
}
