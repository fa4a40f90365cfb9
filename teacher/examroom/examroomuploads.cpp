#include "teacher/examroom/examroomuploads.h"

#include <glog/logging.h>

#include <cstdlib>
#include <set>

#include "protocol/filechannel.h"
#include "teacher/database/database.h"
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

namespace {

// The session a package of the open exam belongs to: the open one, or an
// earlier one whose scoring ended only after the session number was raised
// (by the end of the session) or the next session began. Its session number
// is the one its package was received with.
void TakeSessionOf(const std::string& fileName, AnswerUploadTarget& target) {
  const auto parts = proto::ParseAnswerPackageName(fileName);
  if (!parts || parts->exam_id != g_examIdStr.Get()) return;
  target.examNo = parts->exam_no;
  for (const UploadData& r : CDatabase::GetInstance()->GetUploadRecords(parts->exam_id, false)) {
    if (r.exam_no == target.examNo && r.file_name == fileName) target.examNum = r.exam_num;
  }
}

}  // namespace

void ExamRoomUploads::Queue(int32_t uid, const std::string& fileName, const std::string& ossFolder) {
  AnswerUploadTarget target;
  target.examId = std::atoi(g_examIdStr.Get().c_str());
  target.examNum = g_examNum.load();
  target.examNo = g_examNoStr.Get();
  TakeSessionOf(fileName, target);
  target.ossFolder = ossFolder + "/" + target.examNo;
  target.answerDir = GetUploadDir("", target.examNo);
  QueueAnswerUpload(target, uid, fileName);
}

void ExamRoomUploads::Finished(const UpOssTask& task) {
  const std::string key = task.ossDir + "/" + task.fileName;
  if (ApplyUploadResult(task)) {
    unwarned_[key] = task.uid;
    failed_[key] = task.uid;
  } else if (task.success) {
    unwarned_.erase(key);
    failed_.erase(key);
  }
}

void ExamRoomUploads::RetrySession(int32_t session, const std::string& ossFolder) {
  RetrySessionUploads(CSocketServer::ProgramDir(), g_examIdStr.Get(), session, ossFolder);
}

void ExamRoomUploads::QueueUnrecorded(const std::string& ossFolder) {
  const std::string examNo = g_examNoStr.Get();
  if (examNo.empty()) return;
  std::set<std::string> recorded;
  for (const UploadData& r : CDatabase::GetInstance()->GetUploadRecords(g_examIdStr.Get(), false))
    if (r.exam_no == examNo) recorded.insert(r.file_name);
  for (const AnswerPackageFile& p : AnswerPackagesOfExam(examNo)) {
    if (recorded.count(p.name)) continue;
    LOG(INFO) << "received package without a record queued: uid=" << p.uid << ", fileName=" << p.name;
    Queue(p.uid, p.name, ossFolder);
  }
}

ExamRoomUploads::Failures ExamRoomUploads::TakeFailures() {
  const Failures f{static_cast<int32_t>(unwarned_.size()), FailedStudents()};
  unwarned_.clear();
  return f;
}

int32_t ExamRoomUploads::FailedStudents() const {
  std::set<int32_t> uids;
  for (const auto& [key, uid] : failed_) uids.insert(uid);
  return static_cast<int32_t>(uids.size());
}
