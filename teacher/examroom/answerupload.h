// The answer packages of the open exam on their way to object storage: each
// one handed over is recorded in the upload table (status 0) before its
// upload job is queued, and marked uploaded (status 1) only once the storage
// took it. A package whose attempts all failed keeps status 0, so the
// exports and a retry from the upload list still find it; a console that
// ends meanwhile finds it again in the table.
#pragma once

#include <cstdint>
#include <string>

#include "teacher/remote/ossupload.h"

// Where the open exam's packages come from and go to.
struct AnswerUploadTarget {
  int32_t examId = 0;
  int32_t examNum = 0;
  std::string examNo;
  std::string ossFolder;  // the exam's storage folder + "/" + exam number
  std::string answerDir;  // the exam number's answer folder
};

// Records the package and queues its upload. False (logged, nothing
// recorded) when the name is no plain file name or the file is gone.
bool QueueAnswerUpload(const AnswerUploadTarget& target, int32_t uid, const std::string& fileName);

// Applies a finished job of the exam room: the retry and counting rule,
// then, on success only, the record is marked uploaded. True when the
// package failed for good; a package that has no record by then gets one,
// not uploaded.
bool ApplyUploadResult(const UpOssTask& task);

// Queues again the packages of one session of an exam whose records are not
// uploaded; programDir holds their upload/ folder. A package recorded only
// as received from its student goes to ossRoot + "/" + its exam number
// (skipped while ossRoot is empty). The number queued.
int RetrySessionUploads(const std::string& programDir, const std::string& examId, int32_t session,
                        const std::string& ossRoot);
