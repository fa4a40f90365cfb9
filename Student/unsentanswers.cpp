/*
 * Compares the answer packages on disk with those in the upload queue, to export, queue, count or
 * report the ones the queue does not hold. Sentanswers supplies the lists from disk, and the queue
 * supplies its pending tasks. Both sides are compared as normalised path text, so "a/./b.zip" and
 * "a/b.zip" are the same package; the disk is not consulted for this, and links are not resolved.
 */
#include "Student/unsentanswers.h"

#include <algorithm>
#include <filesystem>

#include "Student/daylog.h"
#include "Student/sentanswers.h"
#include "protocol/command.h"

namespace fs = std::filesystem;

std::vector<ExportSource> AnswersToExport(const std::vector<UpTask>& pending, const std::string& answerRoot) {
  std::vector<ExportSource> sources;
  std::vector<std::string> taken;
  for (const UpTask& task : pending) {
    sources.push_back({task.path, task.fileName});
    // A task without a path is still exported, but has nothing to match against the disk.
    if (!task.path.empty()) taken.push_back(fs::path(task.path).lexically_normal().string());
  }
  for (const std::string& path : UnsentAnswers(answerRoot)) {
    if (std::find(taken.begin(), taken.end(), fs::path(path).lexically_normal().string()) != taken.end()) continue;
    sources.push_back({path, fs::path(path).filename().string()});
  }
  return sources;
}

bool ReportHeldPackages(int32_t uid, const std::vector<std::string>& names,
                        const std::function<bool(const wire::Bytes&)>& send) {
  std::vector<proto::UnsentAnswersMsg::Entry> entries;
  for (const std::string& name : names) entries.push_back({proto::UnsentAnswersMsg::Kind::kPackage, name});
  bool sent = true;
  // Every message is tried even after a failure, and one failure makes the result false.
  for (const wire::Bytes& msg : proto::UnsentAnswersMsg::EncodeAll(uid, entries)) sent = send(msg) && sent;
  return sent;
}

int ReportUnsentAnswers(const std::string& answerRoot, const std::string& examId, const std::string& examNo,
                        const std::function<bool(const wire::Bytes&)>& send) {
  // Without a real exam id and number there is no session to report.
  if (examId.empty() || examId == "0" || examNo.empty()) return 0;
  int reported = 0;
  for (const auto& [uid, names] : UnsentSessionPackages(answerRoot, examId, examNo)) {
    LogInfo("未上传的答案包 uid=" + std::to_string(uid) + " count=" + std::to_string(names.size()));
    // A student counts only when all messages went; a failure does not stop the reports for the
    // others.
    if (ReportHeldPackages(uid, names, send)) ++reported;
  }
  return reported;
}

namespace {

// Queues each of paths the queue does not hold yet: as an answer to send,
// or as one that arrived already. How many were queued.
int QueueSessionAnswers(UploadQueue& queue, const std::vector<std::string>& paths, const std::string& examId,
                        const std::string& examNo, int32_t uid, bool arrived) {
  std::vector<std::string> queued;
  // Taken once before the loop and not extended in it, so paths must name each package only once.
  for (const UpTask& task : queue.GetPending()) queued.push_back(fs::path(task.path).lexically_normal());
  int added = 0;
  for (const std::string& path : paths) {
    const std::string normal = fs::path(path).lexically_normal().string();
    if (std::find(queued.begin(), queued.end(), normal) != queued.end()) continue;
    UpTask up;
    up.path = path;
    up.fileName = fs::path(path).filename().string();
    up.examId = examId;
    up.examNo = examNo;
    up.uid = uid;
    up.isNew = !arrived;
    up.onUploaded = [](const UpTask&) {};
    // Only a package still owed raises the number of answers to send; one that arrived before is
    // queued without being counted again.
    if (!arrived) queue.AddAnswer();
    queue.Push(up);
    LogInfo((arrived ? "重新上传已上传的答案包->" : "找到未上传的答案包->") + path);
    ++added;
  }
  return added;
}

}  // namespace

int QueueUnsentSessionAnswers(UploadQueue& queue, const std::string& answerDir, const std::string& examId,
                              const std::string& examNo, int32_t uid) {
  // An empty exam id is looked up on disk as "0", but the queued task carries the id as it was
  // given.
  return QueueSessionAnswers(queue, UnsentSessionAnswers(answerDir, examId.empty() ? "0" : examId, examNo), examId,
                             examNo, uid, false);
}

size_t AnswersLeftBehind(const std::vector<UpTask>& pending, const std::string& answerDir, const std::string& examId,
                         const std::string& examNo, bool confirmedThisRun) {
  if (!confirmedThisRun && !SessionConfirms(answerDir, examId, examNo)) return 0;
  const std::string session = examId.empty() ? "0" : examId;
  std::vector<std::string> queued;
  for (const UpTask& task : pending) queued.push_back(fs::path(task.path).lexically_normal().string());
  size_t left = 0;
  for (const std::string& path : UnsentSessionAnswers(answerDir, session, examNo)) {
    // With three unsent packages on disk and one of them queued, the result is 2.
    if (std::find(queued.begin(), queued.end(), fs::path(path).lexically_normal().string()) == queued.end()) ++left;
  }
  return left;
}

int RequeueSessionAnswers(UploadQueue& queue, const std::string& answerDir, const std::string& examId,
                          const std::string& examNo, int32_t uid) {
  // The order matters: each later step reads the pending tasks anew, so a package an earlier step
  // queued is skipped while it is still pending. Only the middle step's number is returned: with 2
  // unsent and 5 sent packages queued from disk, the result is 2.
  queue.RequeueUploaded();
  const int owed = QueueUnsentSessionAnswers(queue, answerDir, examId, examNo, uid);
  // Those an earlier window or an earlier run of the program sent, which the
  // queue forgot with it.
  QueueSessionAnswers(queue, SentSessionAnswers(answerDir, examId.empty() ? "0" : examId, examNo), examId, examNo,
                      uid, true);
  return owed;
}
