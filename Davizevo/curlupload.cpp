#include "Davizevo/curlupload.h"

#include <curl/curl.h>
#include <rapidjson/document.h>

#include "base/jsondoc.h"
#include "Davizevo/daylog.h"
#include "platform/win/site.h"

CCurlUpload::CCurlUpload(Reporter reporter) : reporter_(std::move(reporter)) {}

CCurlUpload::~CCurlUpload() {
  Destroy();
  std::thread worker;
  {
    MutexLock guard(queueLock_);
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
  int uid = task.uid;
  {
    MutexLock guard(queueLock_);
    if (!running_) {
      LogInfo("上传队列已停止，任务不再发送，uid=" + std::to_string(uid));
      return;
    }
    queue_.push_back(std::move(task));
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
  if (reply.empty() || !parsed || !doc.IsObject() || !doc.HasMember("data") || !doc["data"].IsBool() ||
      !doc["data"].GetBool()) {
    return "请求失败";
  }
  return "";
}

namespace {
size_t AppendReply(char* data, size_t size, size_t count, void* reply) {
  static_cast<std::string*>(reply)->append(data, size * count);
  return size * count;
}
}  // namespace

int CCurlUpload::Transfer(const std::string& url, const std::string& body, std::string* reply) {
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return CURLE_FAILED_INIT;
  const std::string caFile = SiteSetting("ca_file", "");
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, AppendReply);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, reply);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 5L);
  curl_easy_setopt(handle, CURLOPT_AUTOREFERER, 1L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 3L);
  // The peer is checked: the answers and the token go to the web service only.
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.c_str());
  CURLcode code = curl_easy_perform(handle);
  curl_easy_cleanup(handle);
  return code;
}

void CCurlUpload::PostTask(UploadTask task) {
  const std::string url = CCurlMulti::BuildCallUrl(task.call);
  LogInfo("url=" + url);
  LogInfo("postJson=" + task.body);
  task.reply.clear();
  int code = url.empty() ? CURLE_URL_MALFORMAT : Transfer(url, task.body, &task.reply);
  std::string check = code == CURLE_OK ? CheckResponse(task.reply) : std::string();
  LogInfo("task.cbJson=" + task.reply + ",curlCode=" + curl_easy_strerror(static_cast<CURLcode>(code)));
  proto::StudentEvaluateStatus record;
  record.uid = task.uid;
  record.exam_no = task.examNo;
  record.report_type = 1;
  if (code == CURLE_OK && check.empty()) {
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
  if (task.tries + 1 >= kMaxTries) {
    const int failed = givenUp_.Bump(task.examNo);
    LogInfo("上传任务失败，放弃任务，examNo=" + task.examNo + "，uid=" + std::to_string(task.uid) +
            "，评分上传服务端失败人数err = " + std::to_string(failed));
    record.status = 0;
    record.err_code = code;
    record.msg = task.reply.empty() ? "评分失败，请检查网络后交卷重试" : "评分数据为空，请重新提交答案";
    reporter_(record);
    LogInfo("向服务端提交评分结果失败，向监考机发送评分异常");
    return;
  }
  task.tries += 1;
  LogInfo("上传任务失败重试任务，examNo=" + task.examNo + "，uid=" + std::to_string(task.uid) +
          ";   task.postJson=" + task.body);
  MutexLock guard(queueLock_);
  if (running_) queue_.push_back(std::move(task));
}

void CCurlUpload::Reset(const std::string& examNo) {
  for (ExamCounter* counter : {&added_, &succeeded_, &givenUp_}) counter->Forget(examNo);
  LogInfo("CCurlUpload::Reset");
}
