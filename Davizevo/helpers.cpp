/*
 * Checks exam numbers before they become part of a path, builds and removes answer folders, and
 * loads answer text as UTF-8. The functions share no state and report failure through what they
 * return: an empty path, an error number or false. GetAnswerPath applies IsSafeExamNo itself, so
 * its callers must reckon with an empty result.
 */
#include "Davizevo/helpers.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "Davizevo/daylog.h"
#include "platform/win/codepage.h"

int32_t AtoI(const std::string& text) { return static_cast<int32_t>(std::atoi(text.c_str())); }

bool IsSafeExamNo(const std::string& examNo) {
  if (examNo.empty()) return false;
  for (char c : examNo) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string GetAnswerPath(const std::string& programDir, const proto::EvaluateJob& job) {
  if (!IsSafeExamNo(job.exam_no)) return "";
  const std::string a = std::to_string(job.exam_id);
  const std::string& e = job.exam_no;
  return programDir + "/upload/" + a + "/" + e + "/" + a + "_" + e + "_" + std::to_string(job.content_id) + "_" +
         std::to_string(job.uid) + "_" + std::to_string(job.model_id);
}

int DeleteAnsFile(const std::string& path) {
  LogInfo("DeleteAnsFile：" + path);
  std::error_code error;
  int code = 0;
  // symlink_status looks at the link and not at its target, so a dangling link still counts as
  // present and is removed instead of giving ENOENT.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
    code = ENOENT;
  } else {
    std::filesystem::remove_all(path, error);
    code = error ? error.value() : 0;
  }
  if (code == 0) {
    LogInfo("delete " + path + " successfully");
  } else {
    LogInfo("delete " + path + " fail,code=" + std::to_string(code));
  }
  return code;
}

std::string ParentFolderName(const std::string& path) {
  size_t last = path.find_last_of("/\\");
  if (last == std::string::npos) return "";
  // For "a/b/q1.wav" last is 3 and before is 1, so the name starts at 2, is one character long and
  // gives "b".
  size_t before = path.find_last_of("/\\", last == 0 ? 0 : last - 1);
  size_t start = before == std::string::npos ? 0 : before + 1;
  if (last == 0) return "";
  return path.substr(start, last - start);
}

bool ReadAnswerText(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::string raw = bytes.str();
  if (raw.size() >= 2 && static_cast<uint8_t>(raw[0]) == 0xFF && static_cast<uint8_t>(raw[1]) == 0xFE) {
    *text = Utf16LeBytesToUtf8(raw.substr(2));
  } else if (raw.size() >= 3 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    *text = raw.substr(3);
  } else {
    *text = raw;
  }
  return true;
}
