// Uploads of answer packages to the object storage that the web service
// names for each exam. One job per package runs on the console's global pool
// (g_threadPool): it puts the whole file with its Content-MD5 and reports the
// result to the exam-room window (message 2025, UploadProgressCb, a heap
// UpOssTask taken with TakePayload<UpOssTask>) or to the job's callback.
//
// Settings: each job uploads with the storage settings of its exam, taken
// from the latest SetConfig when the package is first queued (site settings
// oss_bucket, oss_endpoint, oss_access_key_id, oss_access_key_secret while no
// SetConfig came). Site setting ca_file is the CA bundle for TLS.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/oss/storage.h"
#include "teacher/foundation/dbrecords.h"
#include "teacher/foundation/threadpool.h"

// The storage settings of one exam.
struct OssConfig {
  std::string bucketName;
  std::string endpoint;
  std::string accessKeyId;
  std::string accessKeySecret;
};

struct UpOssTask {
  std::string ossDir;    // object folder; the key is ossDir + "/" + fileName
  std::string filePath;  // the package on disk
  std::string fileName;
  int32_t examId = 0;
  int32_t examNum = 0;
  std::string examNo;
  int32_t uid = 0;
  int32_t tryNum = 0;                              // retries made; 0 on the first attempt
  bool success = false;                            // set by the job
  std::function<void(const UpOssTask&)> callback;  // when set, gets the result instead of the window
  // Storage settings of the package's exam; filled when first queued.
  bool hasConfig = false;
  OssConfig config;
};

// Packages given up in the current exam and the students they belong to;
// changed on the UI thread only (OnUploadResult), read and cleared by the
// exam-room window.
extern int32_t g_ossFailCount;
extern std::map<int32_t, bool> g_ossFailUidMap;

class COssUpload {
 public:
  static void Init();
  // Waits (at most kShutdownWaitMs) for running jobs, then ends the
  // transfers of those still running and waits for them (at most
  // kCancelWaitMs) before it shuts the storage client down. Jobs that had not
  // started by then do nothing.
  static void Uninit();
  // The settings of the exam whose packages are queued from now on.
  static void SetConfig(std::string bucketName, std::string endpoint, std::string accessKeyId,
                        std::string accessKeySecret);
  static OssConfig CurrentConfig();
  static void AddUpload(UpOssTask task);
  // The retry and counting rule for a finished job without a callback:
  // at most four attempts in all. The counts are by package (the object
  // key): a package handed over again or retried counts once in the total,
  // and once as uploaded or as failed; a retry withdraws its failure. True
  // when the job's package failed for good.
  static bool OnUploadResult(UpOssTask task);
  static int32_t GetTotalCount();
  static int32_t GetSuccessCount();
  static int32_t GetFailCount();
  static void ResetCount();
  // The request options of one job: the exam's storage settings, CNAME use
  // off, a connect time-out of 10 s, the site's CA file, and the uploader's
  // shutdown as the transfer's cancel.
  static void InitOptions(oss::RequestOptions* options, const OssConfig& config);
  static bool IsStatusOk(const oss::Status* status);
  // Jobs running right now.
  static int RunningJobs();

  static constexpr int kMaxRetries = 3;
  static constexpr int kShutdownWaitMs = 15000;
  static constexpr int kCancelWaitMs = 5000;
};

// The object folder a recorded package goes to, wherever it is queued from:
// the folder recorded with it when it was queued for object storage
// (upload_type 2), otherwise ossRoot + "/" + its exam number (a package
// recorded as received from its student records its local path instead).
std::string PackageObjectFolder(const UploadData& record, const std::string& ossRoot);

// The job body: one attempt of one task; returns the task with its result.
UpOssTask OssUpload(UpOssTask task);
