// Words the student client shows or logs for its state numbers, and the
// fixed folder and file names that several of its parts use.
#pragma once

#include <string>

// The word of a key in the shared tables of protocol/statusword.h, "" for a
// key outside the table. A student is shown only the handling a teacher can
// mark it with: the console's own import handling has no word here.
std::string ConnectStateWord(int key);
std::string TestProgressWord(int key);
std::string StudentFlagWord(int key);
std::string HandlingWord(int key);
std::string TransferWord(int key);
// The exam state's name for the log ("ExamStatus unknown type" for others).
std::string GetExamStateName(unsigned state);

constexpr const char* kExamFolder = "exam";
constexpr const char* kUpdateFolder = "update";
constexpr const char* kStudentFolder = "student";
constexpr const char* kZipSuffix = ".zip";
constexpr const char* kAnswerFolder = "stu_ans";
constexpr const char* kUpdaterProgram = "Vidura.exe";
