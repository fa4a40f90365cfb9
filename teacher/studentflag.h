// The result of the flag dialogs, posted to the exam-room window with
// SetStudentFlagCb: the chosen flag and handling result of each student.
#pragma once

#include <vector>

#include "teacher/dbrecords.h"

struct StudentFlagResult {
  bool confirmed = false;  // the teacher applied the choice
  bool endExam = false;    // then end the session (the abnormal-student list)
  std::vector<StudentData> students;  // each with the chosen flagSt and handleSt
};
