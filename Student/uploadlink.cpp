#include "Student/uploadlink.h"

#include "Student/filechannel.h"
#include "Student/socketclient.h"

namespace {

class ChannelLink : public UploadLink {
 public:
  uint64_t RequestReconnect() override { return ::RequestReconnect(); }
  bool WaitRecovered(uint64_t ticket, int ms) override { return ::WaitRecovered(ticket, ms); }
  bool Upload(const UpTask& task, int32_t counter) override {
    return UploadAnswerPackage(task.path, task.fileName, task.uid, counter);
  }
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
