#include "teacher/ossupload.h"

#include <glog/logging.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/win/win.h"
#include "teacher/curlmulti.h"
#include "teacher/database.h"
#include "teacher/globalstate.h"
#include "teacher/msgcb.h"
#include "teacher/tool.h"

int32_t g_ossFailCount = 0;
std::map<int32_t, bool> g_ossFailUidMap;

namespace {

struct UploaderState {
  std::mutex lock;  // settings, shutdown flag and running count
  std::condition_variable idle;
  OssConfig config;
  bool configSet = false;
  bool closing = false;
  bool ioReady = false;
  int running = 0;
  std::string caFile;
  std::atomic<int32_t> total{0};
  std::atomic<int32_t> success{0};
  std::atomic<int32_t> fail{0};
};

UploaderState& Uploader() {
  static UploaderState* state = new UploaderState();  // jobs may outlive main
  return *state;
}

OssConfig SiteConfig() {
  return OssConfig{SiteSetting("oss_bucket", ""), SiteSetting("oss_endpoint", ""),
                   SiteSetting("oss_access_key_id", ""), SiteSetting("oss_access_key_secret", "")};
}

// Marks a job running unless the uploader is shutting down.
bool BeginJob() {
  UploaderState& s = Uploader();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.closing || !s.ioReady) {
    return false;
  }
  ++s.running;
  return true;
}

void EndJob() {
  UploaderState& s = Uploader();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    --s.running;
  }
  s.idle.notify_all();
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

// The put itself, in a pool of its own; true when the storage took the file.
bool PutFile(const UpOssTask& task, const std::string& key, const std::string& utfPath,
             const std::string& contentMd5) {
  // A pool of its own, with its own allocator: jobs on other pool threads
  // share nothing with it.
  apr_pool_t* pool = nullptr;
  if (apr_pool_create_unmanaged_ex(&pool, nullptr, nullptr) != APR_SUCCESS) {
    LOG(ERROR) << "上传任务失败 task.filePath:" << task.filePath << ", 无法创建内存池";
    return false;
  }
  oss_request_options_t* options = oss_request_options_create(pool);
  COssUpload::InitOptions(options, task.config);
  apr_table_t* headers = apr_table_make(pool, 2);
  apr_table_set(headers, "Content-Type", "application/octet-stream");
  apr_table_set(headers, "Content-MD5", contentMd5.c_str());
  aos_string_t bucket;
  aos_string_t object;
  aos_string_t file;
  aos_str_set(&bucket, task.config.bucketName.c_str());
  aos_str_set(&object, key.c_str());
  aos_str_set(&file, utfPath.c_str());
  apr_table_t* replyHeaders = nullptr;
  aos_status_t* status = oss_put_object_from_file(options, &bucket, &object, &file, headers, &replyHeaders);
  const bool ok = COssUpload::IsStatusOk(status);
  if (ok) {
    LOG(INFO) << "上传任务成功 filePath:" << task.filePath << ", ossPath:" << key << ",s->code:" << status->code;
  } else {
    std::string line = "上传任务失败 task.filePath:" + task.filePath + ", task.tryNum:" + std::to_string(task.tryNum) +
                       ", code:" + std::to_string(status->code) + ", error_code : " +
                       (status->error_code ? status->error_code : "");
    if (status->error_msg != nullptr) {
      line += ", error_msg : " + std::string(status->error_msg);
    }
    LOG(ERROR) << line;
    LOG(ERROR) << "上传任务失败 task.ossDir:" << task.ossDir;
  }
  apr_pool_destroy(pool);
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
  const int io = aos_http_io_initialize(nullptr, 0);
  std::lock_guard<std::mutex> guard(s.lock);
  s.configSet = false;
  s.config = OssConfig{};
  s.closing = false;
  s.ioReady = io == AOSE_OK;
  s.caFile = SiteSetting("ca_file", "");
  s.total = 0;
  s.success = 0;
  s.fail = 0;
  if (io != AOSE_OK) {
    LOG(ERROR) << "COssUpload::Init 对象存储初始化失败";
  }
}

void COssUpload::Uninit() {
  UploaderState& s = Uploader();
  std::unique_lock<std::mutex> guard(s.lock);
  s.closing = true;
  const bool idle = s.idle.wait_for(guard, std::chrono::milliseconds(kShutdownWaitMs), [&] { return s.running == 0; });
  if (!idle) {
    // The process ends right after; a job still in the storage client must
    // not have it shut down under its feet.
    LOG(ERROR) << "COssUpload::Uninit 仍有上传任务在运行: " << s.running;
    return;
  }
  if (s.ioReady) {
    s.ioReady = false;
    aos_http_io_deinitialize();
  }
}

void COssUpload::SetConfig(std::string bucketName, std::string endpoint, std::string accessKeyId,
                           std::string accessKeySecret) {
  UploaderState& s = Uploader();
  std::lock_guard<std::mutex> guard(s.lock);
  s.config = OssConfig{std::move(bucketName), std::move(endpoint), std::move(accessKeyId), std::move(accessKeySecret)};
  s.configSet = true;
}

OssConfig COssUpload::CurrentConfig() {
  UploaderState& s = Uploader();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.configSet ? s.config : SiteConfig();
}

// ---- jobs ---------------------------------------------------------------------------

void COssUpload::AddUpload(UpOssTask task) {
  if (task.tryNum == 0 && !task.callback) {
    ++Uploader().total;
  }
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
    if (!task.callback) {
      ++Uploader().success;
    }
    MarkUploaded(task);
    LOG(INFO) << "ossLcalFilePath is not exist! OssUpload fileName=" << task.fileName << ", filePath=" << task.filePath
              << ", uid=" << task.uid << ", examId=" << task.examId << ", utf-filePath=" << utfPath;
    EndJob();
    return task;
  }
  std::unique_ptr<unsigned char[]> digest = GetFileMD5Raw(task.filePath);
  task.success = false;
  if (digest == nullptr) {
    LOG(ERROR) << "上传任务失败 task.filePath:" << task.filePath << ", task.tryNum:" << task.tryNum
               << ", 无法读取文件";
  } else {
    const std::string contentMd5 = Base64Encode(digest.get(), 16);
    LOG(INFO) << "filePath:" << task.filePath << ", fileBase64:" << contentMd5;
    task.success = PutFile(task, key, utfPath, contentMd5);
  }
  Report(task);
  EndJob();
  return task;
}

void COssUpload::OnUploadResult(UpOssTask task) {
  UploaderState& s = Uploader();
  if (task.success) {
    if (!task.callback) {
      ++s.success;
    }
    return;
  }
  if (task.tryNum < kMaxRetries) {
    ++task.tryNum;
    AddUpload(std::move(task));
    return;
  }
  if (!task.callback) {
    ++s.fail;
    ++g_ossFailCount;
    g_ossFailUidMap[task.uid] = true;
  }
}

int32_t COssUpload::GetTotalCount() {
  return Uploader().total;
}

int32_t COssUpload::GetSuccessCount() {
  return Uploader().success;
}

int32_t COssUpload::GetFailCount() {
  return Uploader().fail;
}

void COssUpload::ResetCount() {
  Uploader().total = 0;
  Uploader().success = 0;
  Uploader().fail = 0;
}

int COssUpload::RunningJobs() {
  std::lock_guard<std::mutex> guard(Uploader().lock);
  return Uploader().running;
}

void COssUpload::InitOptions(oss_request_options_t* options, const OssConfig& config) {
  options->config = oss_config_create(options->pool);
  aos_str_set(&options->config->endpoint, config.endpoint.c_str());
  aos_str_set(&options->config->access_key_id, config.accessKeyId.c_str());
  aos_str_set(&options->config->access_key_secret, config.accessKeySecret.c_str());
  options->config->is_cname = 0;
  options->ctl = aos_http_controller_create(options->pool, 0);
  options->ctl->options->connect_timeout_s = 10;
  options->ctl->options->ca_file = Uploader().caFile.c_str();
}

bool COssUpload::IsStatusOk(const aos_status_t* status) {
  return status != nullptr && status->code > 0 && status->code / 100 == 2;
}
