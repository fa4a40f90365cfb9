// The flags and handlings the teacher chose for some students, posted by the
// flag window to the window that opened it (as a typed payload).
#pragma once

#include <vector>

#include "teacher/foundation/dbrecords.h"

struct StudentFlagResult {
  bool confirmed = false;             // false after cancel: the receiver only frees it
  bool endExam = false;               // the exam ends once the students are stored
  std::vector<StudentData> students;  // flagSt and handleSt already set
};
