// The entered exam's answer-package uploads as the exam room keeps them: the
// uploader the session asks for its counts and configures with each exam's
// storage settings, the packages handed over by the classroom network queued
// under the exam's storage folder, the finished jobs applied, and the
// packages that failed for good counted for the warning the session's end
// sends.
//
// Threads: every method runs on the UI thread. The network hands a package
// over by posting AddUploadCb, the upload workers report a finished job by
// posting UploadProgressCb, both to the exam-room window, which calls in
// here; nothing here locks beyond what COssUpload does for its counts.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "teacher/examroom/examroomsession.h"

struct UpOssTask;

class ExamRoomUploads : public AnswerUploader {
 public:
  Counts UploadCounts() const override;
  void ResetCounts() override;
  void Configure(const OssUploadConfig& cfg) override;
  // The counts start from nothing for the session of exam number examNo
  // ("" for a session not yet begun, which has no packages): the upload
  // status tells of its packages alone, the missing ones too.
  void CountSession(const std::string& examNo);
  const std::string& CountedExamNo() const { return countedExamNo_; }

  // Records the student's package and queues it under ossFolder + "/" + the
  // open exam number.
  void Queue(int32_t uid, const std::string& fileName, const std::string& ossFolder);
  // A finished job: a package that failed for good counts once, and its
  // student among those whose packages failed; a package that went up after
  // all (a retry) no longer counts, nor does its student once none of his
  // packages does.
  void Finished(const UpOssTask& task);
  // Queues again the session's packages not uploaded.
  void RetrySession(int32_t session, const std::string& ossFolder);
  // Records and queues the open exam number's packages that are in the
  // upload folder without a record: received whole just before the console
  // went down, before the window heard of them.
  void QueueUnrecorded(const std::string& ossFolder);
  // A session given up (a declined restore) keeps what it received: the
  // packages of its upload folder without a record are recorded as received
  // and not uploaded, so that the upload list, the exports and a retry find
  // them. The number recorded.
  int RecordReceived(const std::string& examId, int32_t session, const std::string& examNo);
  // True when packages of that exam's session are recorded and not uploaded.
  bool HasUnuploaded(const std::string& examId, int32_t session) const;
  // Queues that exam's session's packages not uploaded under ossFolder (an
  // exam other than the open one). The number queued.
  int RetryExamSession(const std::string& examId, int32_t session, const std::string& ossFolder);

  // The failures to report when a session ends: the packages since the last
  // report, and the students of this session they came from.
  struct Failures {
    int32_t packages = 0;
    int32_t students = 0;
  };
  // The failures not yet reported; the package count starts again at 0.
  Failures TakeFailures();
  // A new session counts its students afresh.
  void ForgetFailedStudents() { failed_.clear(); }
  // Students whose packages failed for good, not yet forgotten.
  int32_t FailedStudents() const;

 private:
  // Packages failed for good, by object key, with their students: those not
  // yet warned of, and those whose students are not yet forgotten.
  std::map<std::string, int32_t> unwarned_;
  std::map<std::string, int32_t> failed_;
  std::string countedExamNo_;
};
