#include "teacher/examroom/ansimport.h"

#include <glog/logging.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "base/zip.h"
#include "platform/win/plainfile.h"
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

// A package is copied beside its place first and moved there once every
// package of its student has been checked: a copy that breaks off, or one
// that is no package, never leaves a short file under the real name, nor
// replaces a good one.
std::string TemporaryPathOf(const std::string& target) {
  const fs::path t(target);
  return (t.parent_path() / ("." + t.filename().string() + ".part")).string();
}

std::string ErrorCodeText(int code) { return "错误码" + std::to_string(code); }

// Copies source to part and checks the copy, so that what is checked is what
// goes up; "" when it is a package, else why not.
std::string CopyAndCheck(const std::string& source, const std::string& part) {
  const PlainCopyResult copy = CopyPlainFile(source, part);
  switch (copy.outcome) {
    case PlainCopy::kCopied:
      break;
    case PlainCopy::kNotPlainFile:
      LOG(ERROR) << "导入答案包拒绝, 不是普通文件: " << source;
      return kNotPlainFileWhy;
    case PlainCopy::kReadError:
      LOG(ERROR) << "读取文件失败,errCode=" << copy.systemError << " source=" << source;
      return "读取文件失败，" + ErrorCodeText(copy.systemError);
    case PlainCopy::kWriteError:
      LOG(ERROR) << "复制文件失败,errCode=" << copy.systemError << " source=" << source;
      if (copy.systemError == ENOSPC || copy.systemError == EDQUOT) return kDiskFullWhy;
      return "复制文件失败，" + ErrorCodeText(copy.systemError);
  }
  const ZipLog log{[](const std::string& line) { LOG(INFO) << line; },
                   [](const std::string& line) { LOG(ERROR) << line; }};
  if (!ArchiveReadsWhole(part, log)) {
    LOG(ERROR) << "导入答案包拒绝, 不是完整可读的答案包: " << source;
    return kNotPackageWhy;
  }
  return "";
}

struct Candidate {
  std::string name;
  std::string source;
};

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

namespace {

// Every package of one student is copied and checked; only when all of them
// are packages do they take their places and is he marked. Otherwise none of
// his copies takes a place, so his real packages can be imported afterwards
// (only a move that fails midway leaves the whole packages moved before it).
void ImportStudent(const StudentData& student, int32_t uid, const std::vector<Candidate>& candidates,
                   const ImportContext& ctx, ImportOutcome* outcome) {
  std::vector<std::string> names;  // distinct, in the order first met
  std::map<std::string, std::string> why;
  for (const Candidate& c : candidates) {
    if (std::find(names.begin(), names.end(), c.name) == names.end()) names.push_back(c.name);
    const std::string refusal = CopyAndCheck(c.source, TemporaryPathOf(ctx.answerFolder + "/" + c.name));
    if (!refusal.empty() && why.count(c.name) == 0) why[c.name] = refusal;
  }
  std::error_code ec;
  for (size_t i = 0; why.empty() && i < names.size(); ++i) {
    const std::string target = ctx.answerFolder + "/" + names[i];
    fs::rename(TemporaryPathOf(target), target, ec);
    if (ec) {
      LOG(ERROR) << "复制文件失败,errCode=" << ec.value() << " target=" << target;
      why[names[i]] = "复制文件失败，" + ErrorCodeText(ec.value());
    }
  }
  if (!why.empty()) {
    for (const std::string& name : names) {
      fs::remove(TemporaryPathOf(ctx.answerFolder + "/" + name), ec);
      const auto refused = why.find(name);
      outcome->refused.push_back({name, refused != why.end() ? refused->second : kSiblingRefusedWhy});
    }
    return;
  }
  for (const std::string& name : names) outcome->copied.push_back({uid, name, ctx.answerFolder + "/" + name});
  outcome->imported[std::to_string(uid)] = MarkImported(student, candidates.back().name);
}

}  // namespace

ImportOutcome ImportPackages(const std::vector<std::string>& paths, const ImportContext& ctx) {
  ImportOutcome outcome;
  std::map<int32_t, std::vector<Candidate>> byStudent;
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
    byStudent[parsed.uid].push_back({name, path});
  }
  for (const auto& [uid, candidates] : byStudent) ImportStudent(ctx.students->at(uid), uid, candidates, ctx, &outcome);
  return outcome;
}

std::string ImportResultText(const ImportOutcome& outcome) {
  if (outcome.imported.empty() && outcome.refused.empty()) return outcome.lastReason;
  std::string text;
  if (!outcome.imported.empty()) text = "成功导入" + std::to_string(outcome.imported.size()) + "个学生的答案";
  if (!outcome.refused.empty()) {
    if (!text.empty()) text += "；";
    text += "以下答案包未导入：";
    for (size_t i = 0; i < outcome.refused.size(); ++i)
      text += (i ? "、" : "") + outcome.refused[i].name + "（" + outcome.refused[i].why + "）";
  }
  return text;
}
