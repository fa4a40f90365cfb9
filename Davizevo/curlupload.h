// The queue of result uploads: one worker posts each student's answer
// document to the web service, tries it up to four times, and reports the
// outcome of every task to the console exactly once (status 1 or 0).
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/threadsafety.h"
#include "base/curlmulti.h"
#include "protocol/scoring.h"

struct UploadTask {
  WebCall call;      // the call and its parameters (values encoded when sent)
  std::string body;  // the form body, sent as it is
  std::string reply;
  int examId = 0;
  int examNum = 0;
  int uid = 0;
  std::string examNo;
  int tries = 0;
  bool success = false;
  // Answers of the student that could not be scored and so are not in the
  // document: an accepted upload then still reports the student as failed.
  int unscored = 0;
  // The models whose results the document holds: once it is accepted, the
  // console hears of each, so that it settles those answers and no other.
  std::vector<int32_t> postedModels;
  // False once the document is no longer the student's latest (he trained
  // again): it is then not posted, nor tried again. Empty: always posted.
  std::function<bool()> current;
};

// What the student reads when his results could not all be scored or posted.
inline constexpr const char* kScoringFailedText = "评分失败，请检查网络后交卷重试";

// A count per exam number, with a lock of its own.
class ExamCounter {
 public:
  // The count after adding one.
  int Bump(const std::string& examNo) EXCLUDES(lock_);
  int Read(const std::string& examNo) EXCLUDES(lock_);
  void Forget(const std::string& examNo) EXCLUDES(lock_);

 private:
  Mutex lock_;
  std::map<std::string, int> counts_ GUARDED_BY(lock_);
};

class CCurlUpload {
 public:
  // Receives the record of a finished task (worker thread).
  using Reporter = std::function<void(const proto::StudentEvaluateStatus&)>;

  static constexpr int kMaxTries = 4;

  explicit CCurlUpload(Reporter reporter);
  ~CCurlUpload();
  CCurlUpload(const CCurlUpload&) = delete;
  CCurlUpload& operator=(const CCurlUpload&) = delete;

  void Init();
  void AddTask(UploadTask task);
  // Takes no more tasks; the worker ends after its current try.
  void Destroy();
  void Reset(const std::string& examNo);
  // "" when the reply is accepted ({"data":true}), else "请求失败".
  static std::string CheckResponse(const std::string& reply);

  int AddedCount(const std::string& examNo);
  int SucceededCount(const std::string& examNo);
  int GivenUpCount(const std::string& examNo);

 private:
  void WorkerThread();
  void PostTask(UploadTask task);
  // One record to the console for each model of an accepted document.
  void ReportPostedModels(const UploadTask& task);
  // One transfer; the libcurl result code.
  int Transfer(const std::string& url, const std::string& body, std::string* reply);

  Reporter reporter_;
  std::atomic<bool> running_{false};
  Mutex queueLock_;
  CondVar queueWake_;
  std::deque<UploadTask> queue_ GUARDED_BY(queueLock_);
  std::thread worker_ GUARDED_BY(queueLock_);
  ExamCounter added_, succeeded_, givenUp_;
};
