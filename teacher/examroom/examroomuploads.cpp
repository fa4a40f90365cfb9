#include "teacher/examroom/examroomuploads.h"

#include <cstdlib>

#include "teacher/examroom/answerupload.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/network/filechannel.h"
#include "teacher/network/socketserver.h"
#include "teacher/remote/ossupload.h"

AnswerUploader::Counts ExamRoomUploads::UploadCounts() const {
  return {COssUpload::GetSuccessCount(), COssUpload::GetTotalCount(), COssUpload::GetFailCount()};
}

void ExamRoomUploads::ResetCounts() { COssUpload::ResetCount(); }

void ExamRoomUploads::Configure(const OssUploadConfig& cfg) {
  COssUpload::SetConfig(cfg.bucket_name, cfg.endpoint, cfg.key_id, cfg.key_secret);
}

void ExamRoomUploads::Queue(int32_t uid, const std::string& fileName, const std::string& ossFolder) {
  AnswerUploadTarget target;
  target.examId = std::atoi(g_examIdStr.Get().c_str());
  target.examNum = g_examNum.load();
  target.examNo = g_examNoStr.Get();
  target.ossFolder = ossFolder + "/" + target.examNo;
  target.answerDir = GetUploadDir("", "");
  QueueAnswerUpload(target, uid, fileName);
}

void ExamRoomUploads::Finished(const UpOssTask& task) {
  if (!ApplyUploadResult(task)) return;
  ++failedPackages_;
  failedUids_.insert(task.uid);
}

void ExamRoomUploads::RetrySession(int32_t session, const std::string& ossFolder) {
  RetrySessionUploads(CSocketServer::ProgramDir(), g_examIdStr.Get(), session, ossFolder);
}

ExamRoomUploads::Failures ExamRoomUploads::TakeFailures() {
  const Failures f{failedPackages_, static_cast<int32_t>(failedUids_.size())};
  failedPackages_ = 0;
  return f;
}
