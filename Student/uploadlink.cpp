#include "Student/uploadlink.h"

#include "Student/consolelink.h"
#include "Student/filechannel.h"
#include "Student/socketclient.h"
#include "Student/unsavedanswers.h"

namespace {

class ChannelLink : public UploadLink {
 public:
  uint64_t RequestReconnect() override { return ::RequestReconnect(); }
  bool WaitRecovered(uint64_t ticket, int ms) override { return ::WaitRecovered(ticket, ms); }
  PackageOutcome Upload(const UpTask& task, int32_t counter) override {
    return UploadAnswerPackage(task.path, task.fileName, task.uid, counter);
  }
  bool ConsoleConfirmsAnswers() const override { return TheConsoleLink().ConfirmsAnswers(); }
  // Each hand-in is followed by what of it this machine could not write,
  // which the console would otherwise take for a complete hand-in.
  void Submit() override {
    SendSubmitAns();
    SendChangeSubmitStatus();
    ReportUnsavedAnswersOfHandIn();
  }
  void SubmitAgain() override {
    SendSubmitAgain();
    ReportUnsavedAnswersOfHandIn();
  }
  void ForgetUnansweredRequests() override { ForgetRecoverRequests(); }
};

}  // namespace

UploadQueue& TheUploadQueue() {
  static ChannelLink link;
  static UploadQueue* queue = new UploadQueue(&link);  // lives until the process ends
  return *queue;
}
