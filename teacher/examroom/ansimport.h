// Import of answer packages that the teacher copied from student machines
// into a folder: each package of the open session that belongs to a known
// student who has not submitted, and that reads as an archive, is copied into
// the session's answer folder, to be queued for the object-storage upload;
// its student is then marked as imported by hand. The exam-room window does the queueing, the rows and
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

// A package that passed the name checks and was not imported, and why.
struct RefusedPackage {
  std::string name;
  std::string why;
};

struct ImportOutcome {
  std::vector<ImportedPackage> copied;
  // By uid text: the records to store, marked as imported. A student any of
  // whose packages was refused is left out with all of his packages, so
  // that the teacher can import his real packages afterwards.
  std::map<std::string, StudentData> imported;
  std::vector<RefusedPackage> refused;
  std::string lastReason;  // why the last entry refused by its name was refused
};

// Goes through the listed paths in order (folders are checked by name like
// files). A package is taken only when it is a file itself, not a link, and
// an archive whose every entry reads whole; all packages of a student are
// copied and checked before any of them takes the place of its name.
ImportOutcome ImportPackages(const std::vector<std::string>& paths, const ImportContext& ctx);

// Reasons the teacher is shown.
inline constexpr const char* kBadNameReason = "包文件格式或者文件名格式有误，导入学生答案失败";
inline constexpr const char* kOtherSessionReason = "导入包为非本场次考生，导入学生答案失败";
inline constexpr const char* kUnknownStudentReason = "本场考试列表无此考生，导入学生答案失败";
inline constexpr const char* kAlreadySubmittedReason = "考生已经提交答案成功，无需重复导入";
// Why a package of a good name was not imported.
inline constexpr const char* kNotPlainFileWhy = "不是普通文件（链接、文件夹等）";
inline constexpr const char* kNotPackageWhy = "不是完整可读的答案包";
inline constexpr const char* kDiskFullWhy = "监考机磁盘空间不足，复制失败";
inline constexpr const char* kSiblingRefusedWhy = "同一考生有答案包未能导入";

// The text of the result box.
std::string ImportResultText(const ImportOutcome& outcome);
