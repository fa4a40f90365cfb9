/*
 * Posts queued result documents one at a time on a worker thread and turns their outcomes into
 * status records. AddTask queues a task and starts the worker when there is none; WorkerThread
 * takes tasks from the front and passes them to PostTask, which sends, judges the reply, and then
 * reports or queues the task again. queueLock_ guards the queue and the worker handle, and is not
 * held during a transfer or a report. Init has to come before the first AddTask, because running_
 * starts as false and tasks are then turned away.
 */
#include "Davizevo/curlupload.h"

#include <rapidjson/document.h>

#include "base/httptransfer.h"
#include "base/jsondoc.h"
#include "Davizevo/daylog.h"

CCurlUpload::CCurlUpload(Reporter reporter) : reporter_(std::move(reporter)) {}

CCurlUpload::~CCurlUpload() {
  Destroy();
  std::thread worker;
  {
    MutexLock guard(queueLock_);
    // The handle is moved out under the lock but joined outside it: the worker needs queueLock_ to
    // see that it should stop, so joining with the lock held could deadlock.
    worker = std::move(worker_);
  }
  if (worker.joinable()) worker.join();
}

void CCurlUpload::Init() {
  MutexLock guard(queueLock_);
  queue_.clear();
  running_ = true;
}

void CCurlUpload::Destroy() {
  {
    // Changing the flag under the lock keeps the worker from missing the wake-up between its test
    // and its wait.
    MutexLock guard(queueLock_);
    running_ = false;
  }
  queueWake_.NotifyAll();
}

int ExamCounter::Bump(const std::string& examNo) {
  MutexLock guard(lock_);
  return ++counts_[examNo];
}

int ExamCounter::Read(const std::string& examNo) {
  MutexLock guard(lock_);
  // Uses find, since operator[] would create an entry just by reading.
  auto it = counts_.find(examNo);
  return it == counts_.end() ? 0 : it->second;
}

void ExamCounter::Forget(const std::string& examNo) {
  MutexLock guard(lock_);
  counts_.erase(examNo);
}

int CCurlUpload::AddedCount(const std::string& examNo) { return added_.Read(examNo); }
int CCurlUpload::SucceededCount(const std::string& examNo) { return succeeded_.Read(examNo); }
int CCurlUpload::GivenUpCount(const std::string& examNo) { return givenUp_.Read(examNo); }

void CCurlUpload::AddTask(UploadTask task) {
  added_.Bump(task.examNo);
  task.tries = 0;
  task.success = false;
  // Copied now because the task has been moved away by the time of the last log line.
  int uid = task.uid;
  {
    MutexLock guard(queueLock_);
    if (!running_) {
      LogInfo("上传队列已停止，任务不再发送，uid=" + std::to_string(uid));
      return;
    }
    queue_.push_back(std::move(task));
    // Started under the lock, so two callers at once cannot start two workers.
    if (!worker_.joinable()) worker_ = std::thread([this] { WorkerThread(); });
  }
  queueWake_.NotifyOne();
  LogInfo("添加上传任务，uid=" + std::to_string(uid));
}

void CCurlUpload::WorkerThread() {
  while (true) {
    UploadTask task;
    {
      MutexLock lock(queueLock_);
      while (running_ && queue_.empty()) queueWake_.Wait(queueLock_);
      // Tested before a task is taken, so a stop discards whatever is still queued.
      if (!running_) {
        queue_.clear();
        return;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    PostTask(std::move(task));
  }
}

std::string CCurlUpload::CheckResponse(const std::string& reply) {
  rapidjson::Document doc;
  const bool parsed = ParseJsonBounded(reply, doc);
  // Only the boolean true passes: {"data":1} and {"data":"true"} are both refused.
  if (reply.empty() || !parsed || !doc.IsObject() || !doc.HasMember("data") || !doc["data"].IsBool() ||
      !doc["data"].GetBool()) {
    return "请求失败";
  }
  return "";
}

int CCurlUpload::Transfer(const std::string& url, const std::string& body, std::string* reply) {
  http::TransferOptions options;
  options.timeoutSeconds = 10;
  options.connectTimeoutSeconds = 5;
  options.maxRedirects = 3;
  http::TransferResult result = http::PostBody(url, body, options);
  *reply = std::move(result.reply);
  return result.code;
}

void CCurlUpload::PostTask(UploadTask task) {
  // Retries come through here too, so a document that went stale while waiting is dropped before
  // its next try.
  if (task.current && !task.current()) {
    LogInfo("学生已重新训练，此次交卷不再上传，uid=" + std::to_string(task.uid));
    return;
  }
  const std::string url = CCurlMulti::BuildCallUrl(task.call);
  LogInfo("url=" + url);
  LogInfo("postJson=" + task.body);
  task.reply.clear();
  int code = url.empty() ? curl_result::kUrlMalformat : Transfer(url, task.body, &task.reply);
  // The check text also stays empty when the transfer itself failed, so success below needs both
  // the code and the check.
  std::string check = code == curl_result::kOk ? CheckResponse(task.reply) : std::string();
  LogInfo("task.cbJson=" + task.reply + ",curlCode=" + http::ResultText(code));
  proto::StudentEvaluateStatus record;
  record.uid = task.uid;
  record.exam_no = task.examNo;
  record.report_type = 1;
  if (code == curl_result::kOk && check.empty()) ReportPostedModels(task);
  if (code == curl_result::kOk && check.empty() && task.unscored > 0) {
    // What was scored is posted; the console still hears of a failure, so
    // that the student's unscored packages go the failure path.
    task.success = true;
    record.status = 0;
    record.msg = kScoringFailedText;
    reporter_(record);
    LogInfo("向服务端提交评分结果成功，但有" + std::to_string(task.unscored) +
            "个答案未评分，向监考机发送评分异常，uid=" + std::to_string(task.uid));
    return;
  }
  if (code == curl_result::kOk && check.empty()) {
    task.success = true;
    record.status = 1;
    reporter_(record);
    LogInfo("向服务端提交评分结果成功，向监考机发送评分正常");
    LogInfo("一个学生评分结果已上传至服务端，uid=" + std::to_string(task.uid));
    const int finished = succeeded_.Bump(task.examNo);
    LogInfo("评分上传服务端成功人数，examNo=" + task.examNo + "，finish=" + std::to_string(finished));
    return;
  }
  LogInfo("上传至服务端失败，uid=" + std::to_string(task.uid) + ",errMsg=" + check);
  // tries holds the failures before this one. With kMaxTries at 4, values 0, 1 and 2 queue the
  // task again, and 3 gives up after the fourth try.
  if (task.tries + 1 >= kMaxTries) {
    const int failed = givenUp_.Bump(task.examNo);
    LogInfo("上传任务失败，放弃任务，examNo=" + task.examNo + "，uid=" + std::to_string(task.uid) +
            "，评分上传服务端失败人数err = " + std::to_string(failed));
    record.status = 0;
    record.err_code = code;
    // The reply was cleared before this try, so a non-empty one means the server answered this
    // time.
    record.msg = task.reply.empty() ? kScoringFailedText : "评分数据为空，请重新提交答案";
    reporter_(record);
    LogInfo("向服务端提交评分结果失败，向监考机发送评分异常");
    return;
  }
  task.tries += 1;
  LogInfo("上传任务失败重试任务，examNo=" + task.examNo + "，uid=" + std::to_string(task.uid) +
          ";   task.postJson=" + task.body);
  // The task goes behind those already waiting. No wake-up is needed, as this is the worker itself
  // and it looks at the queue next.
  MutexLock guard(queueLock_);
  if (running_) queue_.push_back(std::move(task));
}

void CCurlUpload::ReportPostedModels(const UploadTask& task) {
  for (int32_t model : task.postedModels) {
    proto::StudentEvaluateStatus record;
    record.uid = task.uid;
    record.model_id = model;
    record.exam_no = task.examNo;
    record.status = 1;
    record.report_type = proto::kReportAnswerPosted;
    reporter_(record);
  }
}

void CCurlUpload::Reset(const std::string& examNo) {
  // Pointers make the loop act on the members themselves. Queued tasks are left alone.
  for (ExamCounter* counter : {&added_, &succeeded_, &givenUp_}) counter->Forget(examNo);
  LogInfo("CCurlUpload::Reset");
}
