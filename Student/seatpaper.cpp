/*
 * Reads which paper folders an exam package holds and compares the session with exam information
 * from the console. WaitsForPaper counts the folders that PaperFolders returns; PaperNamedFor
 * looks only at its two arguments and changes neither, so storing the paper is left to the caller.
 */
#include "Student/seatpaper.h"

#include <algorithm>
#include <filesystem>

#include "protocol/examstate.h"

namespace fs = std::filesystem;

std::string ExamFolderOf(const std::string& sessionFolder, const std::string& examId) {
  return sessionFolder + "/exam/" + examId;
}

std::vector<std::string> PaperFolders(const std::string& examFolder) {
  std::vector<std::string> papers;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(examFolder, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory(ec) && !name.empty() && name[0] != '.') papers.push_back(name);
  }
  std::sort(papers.begin(), papers.end());
  return papers;
}

// A missing or unreadable folder counts as no papers, so the answer is then false, as it is for a
// single paper.
bool WaitsForPaper(const StudentSession& session, const std::string& examFolder) {
  return session.modeTypeText == "41" && !session.HasPaper() && PaperFolders(examFolder).size() > 1;
}

std::optional<std::string> PaperNamedFor(const StudentSession& session, const proto::ExamInfo& info) {
  if (info.mode_type != 41 || info.content_id == 0 || ExamStateOf(info.exam_status) != ExamState::kStarted)
    return std::nullopt;
  // Both the exam id and the exam number must match, since one id can come with another number.
  if (std::to_string(info.exam_id) != session.examIdText || info.exam_no != session.examNoText) return std::nullopt;
  return std::to_string(info.content_id);
}
