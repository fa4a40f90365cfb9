/*
 * Hands answer packages to the object-storage uploader and keeps their database records in step.
 * QueueAnswerUpload writes a record with status 0 and then queues the job; ApplyUploadResult takes
 * each finished job and updates the record on success, or makes sure one exists after the last
 * failed attempt. RetrySessionUploads goes the other way and builds new jobs from the records
 * still waiting.
 */
#include "teacher/examroom/answerupload.h"

#include <glog/logging.h>

#include "teacher/database/database.h"
#include "teacher/foundation/dbrecords.h"
#include "teacher/foundation/tool.h"

namespace {

// The storage folder comes from the record, so upload_dir must be filled in before the call;
// answerDir is the local folder alone.
UpOssTask JobOf(const UploadData& record, const std::string& answerDir) {
  UpOssTask task;
  task.ossDir = record.upload_dir;
  task.filePath = answerDir + "/" + record.file_name;
  task.fileName = record.file_name;
  task.examId = record.exam_id;
  task.examNum = record.exam_num;
  task.examNo = record.exam_no;
  task.uid = record.uid;
  return task;
}

}  // namespace

bool QueueAnswerUpload(const AnswerUploadTarget& target, int32_t uid, const std::string& fileName) {
  if (!IsPlainFileName(fileName)) {
    LOG(WARNING) << "onAddUpload 答案包名称无效： uID=" << uid << ", fileName=" << fileName;
    return false;
  }
  // A missing file is taken as a package already dealt with, hence the plain info log and no
  // record.
  if (!FileExists(target.answerDir + "/" + fileName)) {
    LOG(INFO) << "onAddUpload 已上传或评分成功： uID=" << uid << ", fileName=" << fileName;
    return false;
  }
  LOG(INFO) << "onAddUpload 上传答案包： uID=" << uid << ", fileName=" << fileName;
  UploadData record;
  record.exam_id = target.examId;
  record.exam_num = target.examNum;
  record.exam_no = target.examNo;
  record.uid = uid;
  record.file_name = fileName;
  record.upload_dir = target.ossFolder;
  record.upload_type = 2;
  record.status = 0;
  // The record comes first: a console that ends before the upload finds the
  // package in the table.
  CDatabase::GetInstance()->InsertUploadReocrd(record);
  COssUpload::AddUpload(JobOf(record, target.answerDir));
  return true;
}

namespace {

// A package that failed for good without a record (queued by older code, or
// its record lost) gets one now, not uploaded: the kit, the upload list, the
// reports and a retry find it like every other package that did not get up.
void RecordFailedPackage(const UpOssTask& task) {
  UploadData record;
  record.exam_id = task.examId;
  record.exam_num = task.examNum;
  record.exam_no = task.examNo;
  record.uid = task.uid;
  record.file_name = task.fileName;
  record.upload_dir = task.ossDir;
  record.upload_type = 2;
  record.status = 0;
  // The log line appears only when the call reports true.
  if (CDatabase::GetInstance()->AddUploadRecordExplain(record)) {
    LOG(INFO) << "答案包上传失败，补记上传记录 uid=" << task.uid << ", fileName=" << task.fileName;
  }
}

}  // namespace

// OnUploadResult sees every result, good or bad, before the record is touched. Its answer is
// returned only once the attempts are used up; a success or an earlier failure gives false.
bool ApplyUploadResult(const UpOssTask& task) {
  const bool failedForGood = COssUpload::OnUploadResult(task);
  if (task.success) {
    UploadData record;
    record.exam_id = task.examId;
    record.exam_num = task.examNum;
    record.exam_no = task.examNo;
    record.uid = task.uid;
    record.file_name = task.fileName;
    CDatabase::GetInstance()->UpdateUploadRecord(record);
    return false;
  }
  if (task.tryNum < COssUpload::kMaxRetries) return false;
  RecordFailedPackage(task);
  return failedForGood;
}

int RetrySessionUploads(const std::string& programDir, const std::string& examId, int32_t session,
                        const std::string& ossRoot) {
  int queued = 0;
  // Each record is a copy, so the new upload_dir below serves the job and is not written back
  // here.
  for (UploadData record : CDatabase::GetInstance()->GetUploadRecords(examId, true)) {
    // Both names become parts of the local path, so a record whose names are not plain is passed
    // over.
    if (record.exam_num != session || !IsPlainFileName(record.file_name) || !IsPlainFileName(record.exam_no)) continue;
    // Only type 2, which QueueAnswerUpload writes, can do without ossRoot.
    if (record.upload_type != 2 && ossRoot.empty()) continue;
    record.upload_dir = PackageObjectFolder(record, ossRoot);
    const std::string answerDir = programDir + "/upload/" + examId + "/" + record.exam_no;
    COssUpload::AddUpload(JobOf(record, answerDir));
    ++queued;
  }
  LOG(INFO) << "retry uploads of session " << session << ": " << queued << " packages queued";
  return queued;
}
