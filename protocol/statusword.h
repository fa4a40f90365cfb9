// Display words of a student's small integer states, shown in lists,
// reports and logs by the console and the student client. The keys are the
// values of the student record's connection, handling, flag, progress and
// transfer fields as they travel between the machines.
#pragma once

#include <map>
#include <string>

using StatusWordMap = std::map<int, std::string>;

extern const StatusWordMap ConnStatusMap;    // connection state of a student machine
extern const StatusWordMap HandleStatusMap;  // handling result set by the teacher
extern const StatusWordMap StuFlagMap;       // student flag
extern const StatusWordMap TestProcMap;      // test progress
extern const StatusWordMap TransStatusMap;   // paper and answer transfer

// The handling the console records for answers it imported itself; the
// teacher cannot mark a student with it.
constexpr int kHandleManualImport = 3;

// The word of a key; a key that the table does not hold gives "".
std::string StatusWord(const StatusWordMap& table, int key);
