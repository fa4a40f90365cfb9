/*
 * Connects the upload queue to the command and file channels: the queue's worker calls the link,
 * which forwards to free functions and the console link. A stored package, whether confirmed in
 * time or late, leaves a mark for its session. That mark, or the console's word in this run, later
 * decides whether silence on a package counts as a miss.
 */
#include "Student/uploadlink.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Student/consolelink.h"
#include "Student/daylog.h"
#include "Student/filechannel.h"
#include "Student/sentanswers.h"
#include "Student/socketclient.h"
#include "Student/unsavedanswers.h"
#include "Student/unsentanswers.h"

namespace {

std::string FolderOf(const UpTask& task) { return std::filesystem::path(task.path).parent_path().string(); }

class ChannelLink : public UploadLink {
 public:
  // The leading :: reaches the free function; without it the method would call itself without end.
  uint64_t RequestReconnect() override { return ::RequestReconnect(); }
  bool WaitRecovered(uint64_t ticket, int ms) override { return ::WaitRecovered(ticket, ms); }
  PackageOutcome Upload(const UpTask& task, int32_t counter, std::function<void()> storedLate) override {
    const PackageOutcome outcome =
        UploadAnswerPackage(task.path, task.fileName, task.uid, counter, [task, storedLate = std::move(storedLate)] {
          // Marked before storedLate, which leads the queue to ConsoleConfirmsAnswers when it
          // looks for silently taken packages to resend. The task is captured by value since this
          // may run after Upload returned.
          NoteConsoleConfirms(task);
          if (storedLate) storedLate();
        });
    if (outcome == PackageOutcome::kStored) NoteConsoleConfirms(task);
    return outcome;
  }
  bool ConsoleConfirmsAnswers(const UpTask& task) const override {
    return ConsoleKnownToConfirm(TheConsoleLink().ConfirmsAnswers(), task);
  }
  // Each hand-in is preceded by what of it this machine could not write,
  // so that the console never shows it complete.
  uint64_t Submit() override {
    ReportUnsavedAnswersOfHandIn();
    return SendHandIn(false);
  }
  uint64_t SubmitAgain() override {
    ReportUnsavedAnswersOfHandIn();
    return SendHandIn(true);
  }
  // The queue may still hold packages of an earlier login of this machine:
  // each student's are named under his own uid.
  void ReportHeld(const std::vector<UpTask>& held) override {
    std::map<int32_t, std::vector<std::string>> names;
    // Queue order is kept within each uid.
    for (const UpTask& task : held) names[task.uid].push_back(task.fileName);
    for (const auto& [uid, of] : names) {
      if (!ReportHeldPackages(uid, of, SendLocked))
        LogError("未送达的答案包未能告知监考机, uid=" + std::to_string(uid));
    }
  }
  void ForgetUnansweredRequests() override { ForgetRecoverRequests(); }
  bool OwesSayings() override { return TheConsoleLink().OwesSayings(); }
};

}  // namespace

bool ConsoleKnownToConfirm(bool saidStoredThisRun, const UpTask& task) {
  return saidStoredThisRun || SessionConfirms(FolderOf(task), task.examId, task.examNo);
}

void NoteConsoleConfirms(const UpTask& task) { MarkSessionConfirms(FolderOf(task), task.examId, task.examNo); }

UploadQueue& TheUploadQueue() {
  static ChannelLink link;
  static UploadQueue* queue = [] {
    // The callback below captures this pointer, as calling TheUploadQueue there could re-enter its
    // own initialization.
    auto* made = new UploadQueue(&link);  // lives until the process ends
    TheConsoleLink().SetOnSaidAgain([made] { made->SayingsSaidAgain(); });
    return made;
  }();
  return *queue;
}
