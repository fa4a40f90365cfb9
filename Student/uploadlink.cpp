#include "Student/uploadlink.h"

#include "Student/consolelink.h"
#include "Student/filechannel.h"
#include "Student/socketclient.h"

namespace {

class ChannelLink : public UploadLink {
 public:
  uint64_t RequestReconnect() override { return ::RequestReconnect(); }
  bool WaitRecovered(uint64_t ticket, int ms) override { return ::WaitRecovered(ticket, ms); }
  PackageOutcome Upload(const UpTask& task, int32_t counter) override {
    return UploadAnswerPackage(task.path, task.fileName, task.uid, counter);
  }
  bool ConsoleConfirmsAnswers() const override { return TheConsoleLink().ConfirmsAnswers(); }
  void Submit() override {
    SendSubmitAns();
    SendChangeSubmitStatus();
  }
  void SubmitAgain() override { SendSubmitAgain(); }
  void ForgetUnansweredRequests() override { ForgetRecoverRequests(); }
};

}  // namespace

UploadQueue& TheUploadQueue() {
  static ChannelLink link;
  static UploadQueue* queue = new UploadQueue(&link);  // lives until the process ends
  return *queue;
}
