/*
 * Turns received answer packages into upload jobs and keeps account of those that failed. Queue
 * settles a package's session and folders and passes it to QueueAnswerUpload; Finished takes the
 * result and updates two maps under the same key. TakeFailures empties unwarned_, while failed_
 * lasts until ForgetFailedStudents. The success, total and failure counts are COssUpload's static
 * ones, not members. QueueUnrecorded and RecordReceived compare files on disk with the database to
 * find packages that have no record.
 */
#include "teacher/examroom/examroomuploads.h"

#include <glog/logging.h>

#include <cstdlib>
#include <set>

#include "protocol/filechannel.h"
#include "teacher/database/database.h"
#include "teacher/examroom/answerupload.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/foundation/tool.h"
#include "teacher/network/filechannel.h"
#include "teacher/network/socketserver.h"
#include "teacher/remote/ossupload.h"

AnswerUploader::Counts ExamRoomUploads::UploadCounts() const {
  return {COssUpload::GetSuccessCount(), COssUpload::GetTotalCount(), COssUpload::GetFailCount()};
}

void ExamRoomUploads::ResetCounts() { COssUpload::ResetCount(); }

void ExamRoomUploads::CountSession(const std::string& examNo) {
  ResetCounts();
  // updateUploadStatus looks up missing packages by this number, so it changes together with the
  // counts.
  countedExamNo_ = examNo;
}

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
  // A name that does not parse, or that names another exam, leaves the target on the open session.
  if (!parts || parts->exam_id != g_examIdStr.Get()) return;
  target.examNo = parts->exam_no;
  for (const UploadData& r : CDatabase::GetInstance()->GetUploadRecords(parts->exam_id, false)) {
    // Without a matching record examNum stays that of the open session, although examNo already
    // comes from the file name.
    if (r.exam_no == target.examNo && r.file_name == fileName) target.examNum = r.exam_num;
  }
}

}  // namespace

void ExamRoomUploads::Queue(int32_t uid, const std::string& fileName, const std::string& ossFolder) {
  AnswerUploadTarget target;
  target.examId = std::atoi(g_examIdStr.Get().c_str());
  target.examNum = g_examNum.load();
  target.examNo = g_examNoStr.Get();
  // Has to come before the two folders are built: both use target.examNo, and a package of an
  // earlier session belongs in that session's folder.
  TakeSessionOf(fileName, target);
  target.ossFolder = ossFolder + "/" + target.examNo;
  target.answerDir = GetUploadDir("", target.examNo);
  QueueAnswerUpload(target, uid, fileName);
}

void ExamRoomUploads::Finished(const UpOssTask& task) {
  const std::string key = task.ossDir + "/" + task.fileName;
  // True means failed for good. A failure that is not final takes neither branch and leaves both
  // maps alone; a package failing for good twice keeps its one entry per map.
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
    // Packages with a record are left to RetrySession, which the exam room calls just before this;
    // queuing them here would send them twice.
    if (recorded.count(p.name)) continue;
    LOG(INFO) << "received package without a record queued: uid=" << p.uid << ", fileName=" << p.name;
    Queue(p.uid, p.name, ossFolder);
  }
}

int ExamRoomUploads::RecordReceived(const std::string& examId, int32_t session, const std::string& examNo) {
  if (examNo.empty()) return 0;
  int recorded = 0;
  const std::string folder = GetUploadDir(examId, examNo);
  for (const std::string& path : ListFiles(folder)) {
    // For a path without a slash, rfind gives npos, and adding 1 wraps to 0, so the whole path is
    // the name.
    const std::string name = path.substr(path.rfind('/') + 1);
    const auto parts = proto::ParseAnswerPackageName(name);
    // Takes only files lying directly in the folder whose own name agrees on exam and exam number;
    // a file in a subfolder fails the path comparison.
    if (!parts || path != folder + "/" + name || parts->exam_id != examId || parts->exam_no != examNo) continue;
    UploadData record;
    record.exam_id = std::atoi(examId.c_str());
    record.exam_num = session;
    record.exam_no = examNo;
    record.uid = std::atoi(parts->uid.c_str());
    record.file_name = name;
    record.upload_dir = "upload/" + examId + "/" + examNo + "/" + name;
    record.upload_type = 1;
    record.status = 0;
    // Only a package without a record of its session gets one.
    if (!CDatabase::GetInstance()->AddUploadRecordExplain(record)) continue;
    LOG(INFO) << "received package of a session given up recorded: uid=" << record.uid << ", fileName=" << name;
    ++recorded;
  }
  return recorded;
}

bool ExamRoomUploads::HasUnuploaded(const std::string& examId, int32_t session) const {
  for (const UploadData& r : CDatabase::GetInstance()->GetUploadRecords(examId, true))
    if (r.exam_num == session) return true;
  return false;
}

int ExamRoomUploads::RetryExamSession(const std::string& examId, int32_t session, const std::string& ossFolder) {
  return RetrySessionUploads(CSocketServer::ProgramDir(), examId, session, ossFolder);
}

ExamRoomUploads::Failures ExamRoomUploads::TakeFailures() {
  // The students are counted from failed_, which is not cleared here: two failed packages of one
  // student give 2 and 1, and a second call gives 0 and 1.
  const Failures f{static_cast<int32_t>(unwarned_.size()), FailedStudents()};
  unwarned_.clear();
  return f;
}

int32_t ExamRoomUploads::FailedStudents() const {
  // The set folds several packages of one student into one.
  std::set<int32_t> uids;
  for (const auto& [key, uid] : failed_) uids.insert(uid);
  return static_cast<int32_t>(uids.size());
}
