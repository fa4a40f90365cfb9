// Import of answer packages that the teacher copied from student machines
// into a folder: each package of the open session that belongs to a known
// student who has not submitted is copied into the session's answer folder,
// to be queued for the object-storage upload; its student is then marked as
// imported by hand. The exam-room window does the queueing, the rows and
// the boxes (listwndimport.cpp); this part touches only files.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "teacher/foundation/dbrecords.h"

// A package's name: exam id, exam number, content id, uid and model id,
// joined by "_" (empty pieces do not count). Anything else is refused.
struct PackageName {
  std::string examId;
  std::string examNo;
  int32_t uid = 0;  // 0 when the piece is not a decimal number
};
// False for a name of other than five pieces, or one that could name
// another folder (a separator or "..").
bool ParsePackageName(const std::string& name, PackageName* out);

struct ImportContext {
  std::string examId;
  std::string examNo;
  std::string answerFolder;  // the session's answer folder, already there
  const std::map<int32_t, StudentData>* students = nullptr;
};

// One package copied into the answer folder.
struct ImportedPackage {
  int32_t uid = 0;
  std::string name;
  std::string path;  // in the answer folder
};

struct ImportOutcome {
  std::vector<ImportedPackage> copied;
  // By uid text: the records to store, marked as imported. A student one of
  // whose packages could not be copied is left out, so that the teacher can
  // import his packages again.
  std::map<std::string, StudentData> imported;
  std::vector<std::string> failedCopies;  // names of packages that could not be copied
  std::string lastReason;                 // why the last refused entry was refused
};

// Goes through the listed paths in order (folders are checked by name like
// files; a folder whose name passes cannot be copied).
ImportOutcome ImportPackages(const std::vector<std::string>& paths, const ImportContext& ctx);

// Reasons the teacher is shown.
inline constexpr const char* kBadNameReason = "包文件格式或者文件名格式有误，导入学生答案失败";
inline constexpr const char* kOtherSessionReason = "导入包为非本场次考生，导入学生答案失败";
inline constexpr const char* kUnknownStudentReason = "本场考试列表无此考生，导入学生答案失败";
inline constexpr const char* kAlreadySubmittedReason = "考生已经提交答案成功，无需重复导入";
inline constexpr const char* kCopyFailedReason = "答案包复制失败，导入学生答案失败";

// The text of the result box.
std::string ImportResultText(const ImportOutcome& outcome);
