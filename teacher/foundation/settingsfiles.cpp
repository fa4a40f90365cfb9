#include "teacher/foundation/settingsfiles.h"

#include <glog/logging.h>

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
  saved.overExamNo = GetIniValue("exam", "over_exam_no", "", file);
  saved.overStatus = StringToInt(GetIniValue("exam", "over_status", "0", file));
  saved.overExamNum = StringToInt(GetIniValue("exam", "over_exam_num", "0", file));
  return saved;
}

void SaveSessionOver(const std::string& examNo, int32_t status, int32_t examNum) {
  const std::string file = HistoryIniPath();
  // The exam number last: it alone makes the note count.
  const bool noted = SetIniValue("exam", "over_status", std::to_string(status), file) != 0 &&
                     SetIniValue("exam", "over_exam_num", std::to_string(examNum), file) != 0 &&
                     SetIniValue("exam", "over_exam_no", examNo, file) != 0;
  // The database's record of it is then all there is: owed, and named at a
  // close that comes first.
  if (!noted) LOG(ERROR) << "history.ini cannot note that session " << examNo << " is over";
}
