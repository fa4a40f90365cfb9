// The students' status of one exam as numbers and as a workbook: the six
// counts of the status window, which students a status filter lets
// through, and the "考生情况表" sheet with every student.
#pragma once

#include <string>
#include <vector>

#include "teacher/foundation/dbrecords.h"

struct StatusCounts {
  int join = 0;     // every student
  int finish = 0;   // state 5
  int notTest = 0;  // state 0
  int retest = 0;   // state 6 with handling 1
  int cancel = 0;   // state 6 with handling 2
  int testing = 0;  // states 2 to 4
};

StatusCounts CountStatuses(const std::vector<StudentData>& students);

// "全部应考:J  已完成:F  缺考:N  重考:R  取消资格:C  正在考试:T"
std::string StatusSummary(const StatusCounts& counts);

// filter: the index chosen in the status menu as text, "0" for all.
bool PassesStatusFilter(const std::string& filter, const StudentData& student);

// Writes folder/name.xlsx (replacing it): a title row, a header row, one row
// per student and the summary. False when the file could not be written.
bool WriteStatusSheet(const std::string& folder, const std::string& name, const std::vector<StudentData>& students,
                      const std::string& summary);
