#include "Student/sentanswers.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "Student/daylog.h"
#include "Student/ziputil.h"

namespace fs = std::filesystem;

namespace {

fs::path MarkPath(const std::string& packagePath) {
  const fs::path package(packagePath);
  return package.parent_path() / ("." + package.filename().string() + ".sent");
}

std::string ReadMark(const std::string& packagePath) {
  std::ifstream in(MarkPath(packagePath));
  std::string md5;
  in >> md5;
  return md5;
}

bool IsSessionPackage(const std::string& name, const std::string& examId, const std::string& examNo) {
  const std::string prefix = examId + "_" + examNo + "_";
  return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

void MarkAnswerSent(const std::string& packagePath, const std::string& md5) {
  const fs::path mark = MarkPath(packagePath);
  std::ofstream out(mark, std::ios::trunc);
  out << md5 << "\n";
  out.close();
  if (!out) LogError("can not mark the answer package as sent: " + mark.string());
}

bool AnswerWasSent(const std::string& packagePath) {
  const std::string md5 = ReadMark(packagePath);
  return !md5.empty() && md5 == FileMd5Hex(packagePath, 32);
}

std::vector<std::string> UnsentSessionAnswers(const std::string& answerDir, const std::string& examId,
                                              const std::string& examNo) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(answerDir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file(ec) || entry.path().extension() != ".zip") continue;
    if (!IsSessionPackage(name, examId, examNo)) continue;
    if (AnswerWasSent(entry.path().string())) continue;
    found.push_back(entry.path().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}
