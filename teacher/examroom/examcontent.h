// Readers of the exam-content reply: the object-storage settings, the papers
// of a unified exam, the package address and MD5, and the students, with the
// small rewrites the exam room applies to them; ReadExamContent gathers them
// into the one value the session applies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "teacher/foundation/dbrecords.h"
#include "teacher/network/examroomstate.h"

struct OssUploadConfig {
  int32_t type = 0;
  std::string upload_path;
  std::string bucket_name;
  std::string endpoint;
  std::string key_id;
  std::string key_secret;
  int32_t total_num = 0;
};

struct ExamResource {
  std::string path;
  std::string md5;
};

OssUploadConfig parseUploadConfig(const std::string& text);
// The papers of mode "41"; empty for any other mode or without paper_info.
std::vector<ExamPaperInfo> parsePaperInfo(const std::string& text);
ExamResource parseResource(const std::string& text);

// One record per entry of student_list, as the detail rows start: not
// connected, no progress, the real name without the "?" marks the code-page
// conversion leaves.
std::vector<StudentData> StudentsOfContent(const std::string& text, const std::string& paperName);

// The whole reply of a successful content request, read once.
struct ExamContent {
  OssUploadConfig upload;
  std::string modeType;  // "41" when papers are assigned by seat
  std::vector<ExamPaperInfo> papers;
  std::vector<StudentData> students;
  ExamResource resource;
};

// paperName is the paper every listed student starts with.
ExamContent ReadExamContent(const std::string& text, const std::string& paperName);

// The object-storage folder without its leading "/".
std::string OssFolderOf(const std::string& uploadPath);
// The package address with its first "www" made "www4".
std::string PackageAddressOf(const std::string& resPath);
