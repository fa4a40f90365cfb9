#include "teacher/examroom/ansimport.h"

#include <glog/logging.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "teacher/foundation/tool.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kSubmitted = 5;       // stuSt: answers submitted (and above: flagged)
constexpr int32_t kUploaded = 5;        // tranSt: answers uploaded
constexpr int32_t kImportedByHand = 3;  // handleSt

std::vector<std::string> SplitPieces(const std::string& name) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t end = std::min(name.find('_', start), name.size());
    if (end > start) pieces.push_back(name.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

int32_t DecimalUid(const std::string& text) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  return static_cast<int32_t>(std::stol(text));
}

std::string LastPiece(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// Copies under a temporary name first: a copy that breaks off never leaves
// a short package under the real name, nor replaces a good one.
bool CopyPackage(const std::string& source, const std::string& target) {
  const fs::path t(target);
  const std::string part = (t.parent_path() / ("." + t.filename().string() + ".part")).string();
  std::error_code ec;
  if (!fs::is_regular_file(source, ec) || !fs::copy_file(source, part, fs::copy_options::overwrite_existing, ec)) {
    LOG(ERROR) << "复制文件失败,errCode=" << (ec ? ec.value() : ENOENT) << " source=" << source;
    fs::remove(part, ec);
    return false;
  }
  fs::rename(part, target, ec);
  if (ec) {
    LOG(ERROR) << "复制文件失败,errCode=" << ec.value() << " target=" << target;
    fs::remove(part, ec);
    return false;
  }
  return true;
}

StudentData MarkImported(StudentData record, const std::string& name) {
  record.stuSt = kSubmitted;
  record.tranSt = kUploaded;
  record.flagSt = 0;
  record.handleSt = kImportedByHand;
  record.ansFileName = name;
  return record;
}

}  // namespace

bool ParsePackageName(const std::string& name, PackageName* out) {
  if (!IsPlainFileName(name) || name.find("..") != std::string::npos) return false;
  const std::vector<std::string> pieces = SplitPieces(name);
  if (pieces.size() != 5) return false;
  out->examId = pieces[0];
  out->examNo = pieces[1];
  out->uid = DecimalUid(pieces[3]);
  return true;
}

ImportOutcome ImportPackages(const std::vector<std::string>& paths, const ImportContext& ctx) {
  ImportOutcome outcome;
  std::map<int32_t, bool> copyFailed;
  for (const std::string& path : paths) {
    const std::string name = LastPiece(path);
    PackageName parsed;
    if (!ParsePackageName(name, &parsed)) {
      outcome.lastReason = kBadNameReason;
      continue;
    }
    if (parsed.examId != ctx.examId || parsed.examNo != ctx.examNo) {
      outcome.lastReason = kOtherSessionReason;
      continue;
    }
    const auto student = ctx.students->find(parsed.uid);
    if (parsed.uid == 0 || student == ctx.students->end()) {
      outcome.lastReason = kUnknownStudentReason;
      continue;
    }
    if (student->second.stuSt >= kSubmitted) {
      outcome.lastReason = kAlreadySubmittedReason;
      continue;
    }
    const std::string target = ctx.answerFolder + "/" + name;
    if (!CopyPackage(path, target)) {
      outcome.lastReason = kCopyFailedReason;
      outcome.failedCopies.push_back(name);
      copyFailed[parsed.uid] = true;
      continue;
    }
    outcome.copied.push_back({parsed.uid, name, target});
    outcome.imported[std::to_string(parsed.uid)] = MarkImported(student->second, name);
  }
  for (const auto& [uid, failed] : copyFailed) outcome.imported.erase(std::to_string(uid));
  return outcome;
}

std::string ImportResultText(const ImportOutcome& outcome) {
  if (outcome.imported.empty() && outcome.failedCopies.empty()) return outcome.lastReason;
  std::string text;
  if (!outcome.imported.empty()) text = "成功导入" + std::to_string(outcome.imported.size()) + "个学生的答案";
  if (!outcome.failedCopies.empty()) {
    if (!text.empty()) text += "；";
    text += "以下答案包复制失败，未导入：";
    for (size_t i = 0; i < outcome.failedCopies.size(); ++i) text += (i ? "、" : "") + outcome.failedCopies[i];
  }
  return text;
}
