#include "teacher/remote/ossupload.h"

#include <glog/logging.h>

#include <chrono>
#include <memory>

#include "base/curlmulti.h"
#include "base/threadsafety.h"
#include "platform/win/win.h"
#include "teacher/database/database.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/foundation/tool.h"

int32_t g_ossFailCount = 0;
std::map<int32_t, bool> g_ossFailUidMap;

namespace {

// Where one package of the exam room stands: counted once in the total
// however often it is handed over or retried, and once as uploaded or as
// failed for good.
struct PackageCount {
  enum class Outcome { kRunning, kUploaded, kFailed };
  int jobs = 0;  // its jobs queued or running
  Outcome outcome = Outcome::kRunning;
};

// The uploader's settings, shutdown flag and job count; the counters are
// atomic and read without the lock, and written under it with the packages.
struct UploaderState {
  Mutex lock;
  CondVar idle;
  OssConfig config GUARDED_BY(lock);
  bool configSet GUARDED_BY(lock) = false;
  bool closing GUARDED_BY(lock) = false;
  bool ioReady GUARDED_BY(lock) = false;
  int running GUARDED_BY(lock) = 0;
  std::string caFile GUARDED_BY(lock);
  // Set when the shutdown gave up waiting: running transfers end at once.
  std::atomic<bool> cancel{false};
  std::atomic<int32_t> total{0};
  std::atomic<int32_t> success{0};
  std::atomic<int32_t> fail{0};
  // The exam room's packages counted since the counts were last reset, by
  // object key.
  std::map<std::string, PackageCount> packages GUARDED_BY(lock);
};

UploaderState& Uploader() {
  // Never destroyed: a pool worker that the process's end joins late may
  // still finish a job against it.
  static UploaderState* state = new UploaderState();
  return *state;
}

OssConfig SiteConfig() {
  return OssConfig{SiteSetting("oss_bucket", ""), SiteSetting("oss_endpoint", ""), SiteSetting("oss_access_key_id", ""),
                   SiteSetting("oss_access_key_secret", "")};
}

// Marks a job running unless the uploader is shutting down.
bool BeginJob() {
  UploaderState& s = Uploader();
  MutexLock guard(s.lock);
  if (s.closing || !s.ioReady) {
    return false;
  }
  ++s.running;
  return true;
}

void EndJob() {
  UploaderState& s = Uploader();
  {
    MutexLock guard(s.lock);
    --s.running;
  }
  s.idle.NotifyAll();
}

// Waits at most that long for the running jobs to end; true when they did.
bool WaitForJobs(UploaderState& s, std::chrono::milliseconds wait) REQUIRES(s.lock) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (s.running > 0 && s.idle.WaitUntil(s.lock, deadline)) {
  }
  return s.running == 0;
}

std::string ObjectKey(const UpOssTask& task) { return task.ossDir + "/" + task.fileName; }

// A job of the exam room's package is queued: a package handed over again,
// or given up and retried, is the same package and keeps its one place in
// the total; one given up is not failed any more while it is tried again.
void CountQueued(const UpOssTask& task) {
  UploaderState& s = Uploader();
  MutexLock guard(s.lock);
  auto [it, fresh] = s.packages.try_emplace(ObjectKey(task));
  PackageCount& p = it->second;
  if (fresh) {
    ++s.total;
  } else if (p.outcome == PackageCount::Outcome::kFailed) {
    --s.fail;
    p.outcome = PackageCount::Outcome::kRunning;
  }
  ++p.jobs;
}

// A job of the package put it into storage: the package is uploaded, once.
// A job queued before the counts were reset counts for nothing.
void CountUploaded(const UpOssTask& task) {
  UploaderState& s = Uploader();
  MutexLock guard(s.lock);
  auto it = s.packages.find(ObjectKey(task));
  if (it == s.packages.end()) return;
  PackageCount& p = it->second;
  if (p.jobs > 0) --p.jobs;
  if (p.outcome == PackageCount::Outcome::kUploaded) return;
  if (p.outcome == PackageCount::Outcome::kFailed) --s.fail;
  ++s.success;
  p.outcome = PackageCount::Outcome::kUploaded;
}

// A job of the package used its last attempt. The package failed for good
// only when no other job of it still runs and none put it into storage;
// true then, or for a job queued before the counts were reset.
bool CountGivenUp(const UpOssTask& task) {
  UploaderState& s = Uploader();
  MutexLock guard(s.lock);
  auto it = s.packages.find(ObjectKey(task));
  if (it == s.packages.end()) return true;
  PackageCount& p = it->second;
  if (p.jobs > 0) --p.jobs;
  if (p.outcome != PackageCount::Outcome::kRunning || p.jobs > 0) return false;
  ++s.fail;
  p.outcome = PackageCount::Outcome::kFailed;
  return true;
}

void MarkUploaded(const UpOssTask& task) {
  UploadData upload;
  upload.exam_id = task.examId;
  upload.exam_num = task.examNum;
  upload.exam_no = task.examNo;
  upload.uid = task.uid;
  upload.file_name = task.fileName;
  CDatabase::GetInstance()->UpdateUploadRecord(upload);
}

// The put itself; true when the storage took the file.
bool PutFile(const UpOssTask& task, const std::string& key, const std::string& utfPath, const std::string& contentMd5) {
  oss::RequestOptions options;
  COssUpload::InitOptions(&options, task.config);
  const oss::Status status =
      oss::PutObjectFromFile(options, task.config.bucketName, key, utfPath,
                             {{"Content-Type", "application/octet-stream"}, {"Content-MD5", contentMd5}});
  const bool ok = COssUpload::IsStatusOk(&status);
  if (ok) {
    LOG(INFO) << "上传任务成功 filePath:" << task.filePath << ", ossPath:" << key << ",s->code:" << status.code;
  } else {
    std::string line = "上传任务失败 task.filePath:" + task.filePath + ", task.tryNum:" + std::to_string(task.tryNum) +
                       ", code:" + std::to_string(status.code) + ", error_code : " + status.errorCode;
    if (!status.errorMessage.empty()) {
      line += ", error_msg : " + status.errorMessage;
    }
    LOG(ERROR) << line;
    LOG(ERROR) << "上传任务失败 task.ossDir:" << task.ossDir;
  }
  return ok;
}

void Report(const UpOssTask& task) {
  if (task.callback) {
    task.callback(task);
    return;
  }
  const HWND listWnd = g_hListWnd.load();
  if (listWnd != 0) {
    PostPayload(listWnd, WM_LISTWND_CB, UploadProgressCb, std::make_unique<UpOssTask>(task));
  }
}

}  // namespace

// ---- life cycle and settings ------------------------------------------------------

void COssUpload::Init() {
  UploaderState& s = Uploader();
  const bool io = oss::AcquireIo();
  MutexLock guard(s.lock);
  s.configSet = false;
  s.config = OssConfig{};
  s.closing = false;
  s.cancel = false;
  s.ioReady = io;
  s.caFile = SiteSetting("ca_file", "");
  s.total = 0;
  s.success = 0;
  s.fail = 0;
  s.packages.clear();
  if (!io) {
    LOG(ERROR) << "COssUpload::Init 对象存储初始化失败";
  }
}

void COssUpload::Uninit() {
  UploaderState& s = Uploader();
  MutexLock guard(s.lock);
  s.closing = true;
  if (!WaitForJobs(s, std::chrono::milliseconds(kShutdownWaitMs))) {
    // The transfers still running are ended, so that no job outlives the
    // storage client or holds up the pool's end.
    LOG(ERROR) << "COssUpload::Uninit 仍有上传任务在运行: " << s.running;
    s.cancel = true;
    if (!WaitForJobs(s, std::chrono::milliseconds(kCancelWaitMs))) {
      return;
    }
  }
  if (s.ioReady) {
    s.ioReady = false;
    oss::ReleaseIo();
  }
}

void COssUpload::SetConfig(std::string bucketName, std::string endpoint, std::string accessKeyId,
                           std::string accessKeySecret) {
  UploaderState& s = Uploader();
  MutexLock guard(s.lock);
  s.config = OssConfig{std::move(bucketName), std::move(endpoint), std::move(accessKeyId), std::move(accessKeySecret)};
  s.configSet = true;
}

OssConfig COssUpload::CurrentConfig() {
  UploaderState& s = Uploader();
  MutexLock guard(s.lock);
  return s.configSet ? s.config : SiteConfig();
}

// ---- jobs ---------------------------------------------------------------------------

void COssUpload::AddUpload(UpOssTask task) {
  if (task.tryNum == 0 && !task.callback) CountQueued(task);
  if (!task.hasConfig) {
    task.config = CurrentConfig();
    task.hasConfig = true;
  }
  std::future<UpOssTask> dropped = g_threadPool.commit(OssUpload, std::move(task));
  (void)dropped;
}

UpOssTask OssUpload(UpOssTask task) {
  if (!BeginJob()) {
    LOG(INFO) << "OssUpload 上传已停止，任务不再执行 fileName=" << task.fileName;
    return task;
  }
  const std::string key = task.ossDir + "/" + task.fileName;
  const std::string utfPath = AnsiToUtf8(task.filePath);
  if (!FileExists(task.filePath)) {
    if (!task.callback) CountUploaded(task);
    MarkUploaded(task);
    LOG(INFO) << "ossLcalFilePath is not exist! OssUpload fileName=" << task.fileName << ", filePath=" << task.filePath
              << ", uid=" << task.uid << ", examId=" << task.examId << ", utf-filePath=" << utfPath;
    EndJob();
    return task;
  }
  std::unique_ptr<unsigned char[]> digest = GetFileMD5Raw(task.filePath);
  task.success = false;
  if (digest == nullptr) {
    LOG(ERROR) << "上传任务失败 task.filePath:" << task.filePath << ", task.tryNum:" << task.tryNum << ", 无法读取文件";
  } else {
    const std::string contentMd5 = Base64Encode(digest.get(), 16);
    LOG(INFO) << "filePath:" << task.filePath << ", fileBase64:" << contentMd5;
    task.success = PutFile(task, key, utfPath, contentMd5);
  }
  Report(task);
  EndJob();
  return task;
}

bool COssUpload::OnUploadResult(UpOssTask task) {
  if (task.success) {
    if (!task.callback) CountUploaded(task);
    return false;
  }
  if (task.tryNum < kMaxRetries) {
    ++task.tryNum;
    AddUpload(std::move(task));
    return false;
  }
  if (task.callback || !CountGivenUp(task)) return false;
  ++g_ossFailCount;
  g_ossFailUidMap[task.uid] = true;
  return true;
}

std::string PackageObjectFolder(const UploadData& record, const std::string& ossRoot) {
  if (record.upload_type == 2) return record.upload_dir;
  return ossRoot + "/" + record.exam_no;
}

int32_t COssUpload::GetTotalCount() { return Uploader().total; }

int32_t COssUpload::GetSuccessCount() { return Uploader().success; }

int32_t COssUpload::GetFailCount() { return Uploader().fail; }

void COssUpload::ResetCount() {
  UploaderState& s = Uploader();
  MutexLock guard(s.lock);
  s.total = 0;
  s.success = 0;
  s.fail = 0;
  s.packages.clear();
}

int COssUpload::RunningJobs() {
  UploaderState& s = Uploader();
  MutexLock guard(s.lock);
  return s.running;
}

void COssUpload::InitOptions(oss::RequestOptions* options, const OssConfig& config) {
  UploaderState& s = Uploader();
  options->endpoint = config.endpoint;
  options->accessKeyId = config.accessKeyId;
  options->accessKeySecret = config.accessKeySecret;
  options->isCname = false;
  options->connectTimeoutS = 10;
  {
    MutexLock guard(s.lock);
    options->caFile = s.caFile;
  }
  options->cancel = &s.cancel;
}

bool COssUpload::IsStatusOk(const oss::Status* status) {
  return status != nullptr && status->code > 0 && status->code / 100 == 2;
}
