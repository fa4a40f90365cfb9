/*
 * Keeps the record of which answer packages were sent as hidden files in the answer folder and
 * answers questions from it. MarkAnswerSent writes a package's MD5 into its mark, and
 * AnswerWasSent hashes the package again and compares; the listing functions and ClearAnswerFolder
 * all rest on that comparison. No state is held in memory, so each call reads the disk afresh. A
 * second kind of hidden file, one per exam id and number, records by its mere existence that the
 * console confirms packages.
 */
#include "Student/sentanswers.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "Student/daylog.h"
#include "Student/filemd5.h"

namespace fs = std::filesystem;

namespace {

// For "a/7_2_5.zip" the mark is "a/.7_2_5.zip.sent"; MarkedPackage undoes this naming, so the two
// must change together.
fs::path MarkPath(const std::string& packagePath) {
  const fs::path package(packagePath);
  return package.parent_path() / ("." + package.filename().string() + ".sent");
}

// A missing or empty mark gives an empty string, which AnswerWasSent takes as not sent.
std::string ReadMark(const std::string& packagePath) {
  std::ifstream in(MarkPath(packagePath));
  std::string md5;
  in >> md5;
  return md5;
}

bool IsPackage(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_regular_file(ec) && entry.path().extension() == ".zip";
}

// The uid a student folder is named after; 0 for any other name.
int32_t FolderUid(const fs::path& folder) {
  const std::string name = folder.filename().string();
  // Nine digits at most keep the number within int32_t: 999999999 fits, while ten digits might
  // not.
  if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos) return 0;
  return static_cast<int32_t>(std::stol(name));
}

bool IsSessionPackage(const std::string& name, const std::string& examId, const std::string& examNo) {
  // The closing underscore keeps number 3 apart from 30: "7_3_" does not begin "7_30_5.zip".
  const std::string prefix = examId + "_" + examNo + "_";
  return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0;
}

fs::path ConfirmsPath(const std::string& answerDir, const std::string& examId, const std::string& examNo) {
  return fs::path(answerDir) / ("." + (examId.empty() ? std::string("0") : examId) + "_" + examNo + ".confirms");
}

// Paths are compared as text, so both sides go through here; otherwise "a/./b.zip" and "a/b.zip"
// would count as different files.
std::string Normal(const fs::path& path) { return path.lexically_normal().string(); }

// The package a mark file stands beside ("" for any other file).
std::string MarkedPackage(const fs::path& file) {
  const std::string name = file.filename().string();
  const std::string suffix = ".sent";
  // The name needs at least one character between the leading dot and the suffix, so ".sent"
  // itself is no mark.
  if (name.size() <= 1 + suffix.size() || name[0] != '.' ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return "";
  }
  // For ".a.zip.sent", 11 characters long, this takes 11 - 1 - 5 = 5 characters from position 1:
  // "a.zip".
  return Normal(file.parent_path() / name.substr(1, name.size() - 1 - suffix.size()));
}

}  // namespace

void ClearAnswerFolder(const std::string& answerDir, const std::string& examId, const std::string& examNo,
                       const std::vector<std::string>& keep) {
  std::set<std::string> kept;
  for (const std::string& path : keep) kept.insert(Normal(path));
  kept.insert(Normal(ConfirmsPath(answerDir, examId, examNo)));
  // Deleting waits for a second pass: a mark may be listed before its package, and whether it
  // stays is known only once all packages have been judged.
  std::vector<fs::path> rest;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(answerDir, ec)) {
    const std::string path = Normal(entry.path());
    const std::string name = entry.path().filename().string();
    // The hash comparison stands last, so packages kept by name or by the caller's list are not
    // read.
    if (IsPackage(entry) &&
        (kept.count(path) != 0 || IsSessionPackage(name, examId, examNo) || !AnswerWasSent(path))) {
      kept.insert(path);
    } else {
      rest.push_back(entry.path());
    }
  }
  for (const fs::path& path : rest) {
    const std::string package = MarkedPackage(path);
    // The mark of a kept package must stay too; without it a sent package would count as unsent
    // and be owed again.
    if (!package.empty() && kept.count(package) != 0) continue;
    if (kept.count(Normal(path)) != 0) continue;
    std::error_code removed;
    // An entry that cannot be removed is logged and the rest are still tried.
    fs::remove_all(path, removed);
    if (removed) LogError("can not empty the answer folder: " + path.string() + ": " + removed.message());
  }
}

void MarkSessionConfirms(const std::string& answerDir, const std::string& examId, const std::string& examNo) {
  const fs::path record = ConfirmsPath(answerDir, examId, examNo);
  std::error_code ec;
  if (fs::exists(record, ec)) return;
  std::ofstream out(record, std::ios::trunc);
  out << "1\n";
  // Closing flushes the buffer, so a write that fails only then still shows in the stream state
  // tested next.
  out.close();
  if (!out) LogError("can not keep that the console confirms answer packages: " + record.string());
}

bool SessionConfirms(const std::string& answerDir, const std::string& examId, const std::string& examNo) {
  std::error_code ec;
  return fs::exists(ConfirmsPath(answerDir, examId, examNo), ec);
}

void MarkAnswerSent(const std::string& packagePath, const std::string& md5) {
  const fs::path mark = MarkPath(packagePath);
  std::ofstream out(mark, std::ios::trunc);
  out << md5 << "\n";
  out.close();
  if (!out) LogError("can not mark the answer package as sent: " + mark.string());
}

bool AnswerWasSent(const std::string& packagePath) {
  const std::string md5 = ReadMark(packagePath);
  // An unmarked package is settled without being hashed.
  return !md5.empty() && md5 == FileMd5Hex(packagePath, 32);
}

namespace {

std::vector<std::string> SessionAnswers(const std::string& answerDir, const std::string& examId,
                                        const std::string& examNo, bool sent) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(answerDir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!IsPackage(entry)) continue;
    if (!IsSessionPackage(name, examId, examNo)) continue;
    // Each package of the session falls into exactly one of the two lists, chosen by the flag
    // sent.
    if (AnswerWasSent(entry.path().string()) != sent) continue;
    found.push_back(entry.path().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

std::vector<std::string> UnsentSessionAnswers(const std::string& answerDir, const std::string& examId,
                                              const std::string& examNo) {
  return SessionAnswers(answerDir, examId, examNo, false);
}

std::vector<std::string> SentSessionAnswers(const std::string& answerDir, const std::string& examId,
                                            const std::string& examNo) {
  return SessionAnswers(answerDir, examId, examNo, true);
}

std::vector<std::string> UnsentAnswers(const std::string& answerRoot) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(answerRoot, ec), end; !ec && it != end; it.increment(ec)) {
    // Depth counts from 0 below the root: exam id folders are 0, uid folders 1 and the packages in
    // them 2.
    if (it.depth() == 2 && IsPackage(*it) && !AnswerWasSent(it->path().string())) found.push_back(it->path().string());
    // Keeps the walk out of the item folders beside the packages, so a zip inside one is not taken
    // for a package.
    if (it.depth() >= 2) it.disable_recursion_pending();
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::map<int32_t, std::vector<std::string>> UnsentSessionPackages(const std::string& answerRoot,
                                                                  const std::string& examId,
                                                                  const std::string& examNo) {
  std::map<int32_t, std::vector<std::string>> packages;
  std::error_code ec;
  for (const auto& student : fs::directory_iterator(fs::path(answerRoot) / examId, ec)) {
    const int32_t uid = FolderUid(student.path());
    // Folders not named by a plain number above 0 are passed over, as are files.
    if (uid == 0 || !student.is_directory(ec)) continue;
    for (const std::string& path : UnsentSessionAnswers(student.path().string(), examId, examNo))
      packages[uid].push_back(fs::path(path).filename().string());
  }
  return packages;
}
