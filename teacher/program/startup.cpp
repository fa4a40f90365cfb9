#include "teacher/program/startup.h"

#include <glog/logging.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "base/curlmulti.h"
#include "platform/power/power.h"
#include "platform/ui/paintmanager.h"
#include "platform/web/browser.h"
#include "platform/win/process.h"
#include "teacher/services/audiomanager.h"
#include "teacher/browser/cefhandler.h"
#include "teacher/database/database.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/remote/inforeport/inforeport.h"
#include "teacher/browser/localproxy.h"
#include "teacher/foundation/logging.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/remote/ossupload.h"
#include "teacher/foundation/threadpool.h"
#include "teacher/foundation/tool.h"
#include "teacher/windows/popwnd.h"

namespace {

// Program names of the two editions' consoles.
constexpr const char* kThisEdition = "Vureziva";
constexpr const char* kOtherEdition = "Teacher";

const char* const kProxyVariables[] = {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy",
                                       "HTTP_PROXY", "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY"};

}  // namespace

int EditionOf(const std::vector<std::string>& programNames) {
  for (const std::string& name : programNames) {
    if (name == kThisEdition) return 1;
    if (name == kOtherEdition) return 2;
  }
  return 0;
}

int CheckRunningEdition() {
  // The process walk in process-id order, our own process left out.
  std::vector<std::pair<ProcessId, std::string>> found;
  for (const char* edition : {kThisEdition, kOtherEdition}) {
    for (ProcessId pid : FindProcessIds(edition, true)) found.emplace_back(pid, edition);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  for (const auto& entry : found) names.push_back(entry.second);
  return EditionOf(names);
}

std::vector<NetworkInfo> GetAdapterList() {
  std::vector<NetworkInfo> list;
  for (const NetAdapter& adapter : GetNetAdapters()) {
    list.push_back({adapter.description, adapter.name, adapter.mac, adapter.ip, adapter.mask, adapter.gateway});
  }
  LOG(INFO) << "本机网卡信息 总数:" << list.size();
  for (const NetworkInfo& info : list) {
    LOG(INFO) << "网卡描述 " << info.description;
    LOG(INFO) << "网卡名称 " << info.name;
    LOG(INFO) << "IP地址   " << info.ip;
    LOG(INFO) << "MAC地址  " << info.mac;
    LOG(INFO) << "子网掩码 " << info.mask;
    LOG(INFO) << "默认网关 " << info.gateway;
  }
  return list;
}

std::string PickPcMac(const std::vector<NetworkInfo>& adapters) {
  for (const NetworkInfo& info : adapters) {
    if (info.ip != "0.0.0.0") return info.mac;
  }
  return "";
}

std::string GetPcMac() { return PickPcMac(GetAdapterList()); }

void ResetProxySettings() {
  for (const char* name : kProxyVariables) unsetenv(name);
  LOG(INFO) << "代理设置：监考机的网络请求直接连接，不经过代理";
}

std::string DatabaseNoticeText(bool opened, const std::string& setAsidePath, const std::string& databasePath,
                               const std::string& uploadFolder, const std::string& earlierSetAside) {
  if (opened && setAsidePath.empty() && !earlierSetAside.empty()) {
    return "上次启动时无法读取的本地数据库文件已保留在：" + earlierSetAside +
           "\n监考机已新建数据库，以前的考试记录不在新数据库中。已收到的答案包仍保存在：" + uploadFolder;
  }
  if (opened && setAsidePath.empty()) return "";
  if (opened) {
    return "本地数据库文件已损坏或无法读取，监考机已新建数据库，以前的考试记录不在新数据库中。\n原文件已保留在：" +
           setAsidePath + "\n已收到的答案包仍保存在：" + uploadFolder;
  }
  if (!setAsidePath.empty()) {
    return "本地数据库文件已损坏或无法读取，原文件已保留在：" + setAsidePath +
           "\n新数据库也无法建立，本次的考试记录无法保存到本地。";
  }
  return "本地数据库无法打开，本次的考试记录无法保存到本地：" + databasePath;
}

std::string DatabaseWaitText(DbTrouble trouble, const std::string& databasePath) {
  std::string why;
  switch (trouble) {
    case DbTrouble::kDiskFull:
      why = "监考机数据所在磁盘已满，本地数据库无法打开。请清理磁盘空间";
      break;
    case DbTrouble::kIoError:
      why = "监考机数据所在磁盘读写出错，本地数据库无法打开。请检查磁盘";
      break;
    case DbTrouble::kCannotOpen:
      why = "本地数据库文件暂时无法打开。请检查数据文件夹";
      break;
    case DbTrouble::kReadOnly:
      why = "本地数据库文件无法写入。请检查数据文件夹的权限";
      break;
    default:
      return "";
  }
  return why + "，然后点击“确定”重试；点击“取消”退出监考机。\n数据库文件未作改动：" + databasePath;
}

std::string DatabaseHeldText() {
  return "本地数据库正被其他程序占用，暂时无法读写。请关闭占用它的程序，未能写入的记录会在占用解除后自动补写。";
}

namespace {

// Why the database takes no writes, in the few words the close's box has
// room for.
const char* ShortTroubleText(DbTrouble trouble) {
  switch (trouble) {
    case DbTrouble::kDiskFull:
      return "磁盘已满";
    case DbTrouble::kIoError:
      return "磁盘读写出错";
    case DbTrouble::kCannotOpen:
      return "文件无法打开";
    case DbTrouble::kReadOnly:
      return "文件只能读取";
    case DbTrouble::kHeld:
      return "被其他程序占用";
    default:
      return "暂时无法写入";
  }
}

}  // namespace

std::string OwedAtCloseText(const OwedRecords& owed, DbTrouble trouble) {
  if (owed.Total() == 0) return "";
  std::string what;
  std::string lost;
  auto add = [&](size_t count, const char* kind, const char* loss) {
    if (count == 0) return;
    what += (what.empty() ? "" : "、") + std::string(kind) + std::to_string(count) + "条";
    lost += (lost.empty() ? "" : "；") + std::string(loss);
  };
  add(owed.exams, "考试记录", "考试的状态将丢失");
  add(owed.students, "考生记录", "考生的交卷等状态将丢失");
  // The packages themselves are kept: only the list loses them.
  add(owed.uploads, "答案包记录", "上传列表将不再列出这些答案包（答案包文件仍在上传文件夹中）");
  return what + "未能写入本地数据库（" + ShortTroubleText(trouble) + "）。确定：重试写入；取消：退出，" + lost + "。";
}

size_t ExamRecordsLostAtClose(const std::vector<ExamData>& owed, const SavedExamSettings& saved) {
  return static_cast<size_t>(std::count_if(owed.begin(), owed.end(), [&](const ExamData& exam) {
    const bool kept = !saved.overExamNo.empty() && std::to_string(exam.exam_id) == saved.examId &&
                      exam.exam_no == saved.overExamNo && exam.exam_status == saved.overStatus &&
                      exam.exam_num == saved.overExamNum;
    return !kept;
  }));
}

namespace {

// The box of the records not written asks only once the uploads have
// stopped, for any of them could still owe a record: by then the console's
// window is gone, and the box opens where it was.
UINT AskAtClose(const std::string& text) {
  RECT place;
  CPopWnd* box = CWindowWnd::LastPlaceOfMainWindow(&place) ? new CPopWnd(place) : new CPopWnd(nullptr);
  return box->ShowConfirm(text.c_str());
}

// Before the database closes, the records it has not taken are written, or
// the teacher is told what closing loses and chooses to wait or to close.
void WriteOwedRecordsBeforeClosing() {
  CDatabase* db = CDatabase::GetInstance();
  while (!db->WriteOwed()) {
    OwedRecords owed = db->Owed();
    owed.exams = ExamRecordsLostAtClose(db->OwedExamRecords(), ReadSavedExamSettings());
    const std::string text = OwedAtCloseText(owed, db->WriteTrouble());
    if (text.empty()) return;
    LOG(ERROR) << "closing with records not written: " << text;
    if (AskAtClose(text) != 1) {
      LOG(ERROR) << "the teacher closed the console without the records not written";
      return;
    }
  }
}

}  // namespace

void InitBrowserLayer() {
  web::BrowserSettings settings;
  settings.single_process = true;
  settings.no_sandbox = true;
  settings.multi_threaded_message_loop = true;
  settings.log_file = GetExeDir() + "/logs/cef.log";
  settings.on_context_initialized = CCefHandler::OnContextInitialized;
  // Without a display there are no pages; the console goes on either way.
  web::InitBrowser(settings);
}

namespace {

// What InitConsole starts, in order; its destructor stops it in the reverse
// order and waits for every thread it started.
class Console {
 public:
  Console() {
    LOG(INFO) << "初始化开始";
    ResetProxySettings();
    ResetGlobalState();
    if (CPaintManagerUI::IsHeadless()) {
      LOG(INFO) << "no desktop: screen saver and sleep left as they are";
    } else {
      const PowerInhibit granted = InhibitIdleAndSleep("Vureziva", "监考机运行中");
      LOG(INFO) << "screen saver inhibited=" << granted.screenSaver << " sleep inhibited=" << granted.sleep;
    }
    OpenDatabase();
    // A completion the web client cannot place goes to the login window.
    web_ =
        std::make_unique<CCurlMulti>([] { PostMessage(g_hMainWnd.load(), WM_MAINWND_CB, HttpErr, 2); }, GetMsgCbName);
    COssUpload::Init();
    InfoReport::Init();
    g_threadPool.start(10);
    StartAudioThread();
    InitBrowserLayer();
    g_pcInfoStr = GetPcMac();
    LOG(INFO) << "pcInfo:" << g_pcInfoStr.Get();
    LOG(INFO) << "初始化结束";
  }

  ~Console() {
    LOG(INFO) << "销毁开始";
    // A review's proxy does not outlive the console.
    EndReviewProxy();
    StopAudioThread();
    g_threadPool.stop();
    COssUpload::Uninit();
    if (!g_threadPool.join(kPoolEndWait)) {
      LOG(ERROR) << "上传线程池仍有任务在运行";
    }
    // The process ends without running static destructors: the database is
    // closed here, so that its write-ahead journal is folded into the file
    // and the file is whole on its own. The uploads have stopped: nothing
    // owes a record after this.
    WriteOwedRecordsBeforeClosing();
    CDatabase::GetInstance()->Close();
    InfoReport::Uninit();
    web_.reset();
    FreeGlobalState();
    ReleaseIdleAndSleep();
    LOG(INFO) << "销毁结束";
    ShutdownGoogleLogging();
  }

  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  const std::string& databaseNotice() const { return databaseNotice_; }
  const std::string& databaseWait() const { return databaseWait_; }

  // The console goes on whatever became of the file; the teacher is told.
  // A trouble that passes leaves the file as it is and asks him to wait.
  void OpenDatabase() {
    CDatabase* db = CDatabase::GetInstance();
    const std::string path = CDatabase::DatabasePath(GetExeDir());
    const bool opened = db->Open(GetExeDir());
    databaseWait_ = opened ? "" : DatabaseWaitText(db->OpenTrouble(), path);
    if (!databaseWait_.empty()) {
      databaseNotice_.clear();
      LOG(ERROR) << "database at start: " << databaseWait_;
      return;
    }
    if (opened && db->OpenTrouble() == DbTrouble::kHeld) {
      databaseNotice_ = DatabaseHeldText();
      LOG(ERROR) << "database at start: " << databaseNotice_;
      return;
    }
    databaseNotice_ =
        DatabaseNoticeText(opened, db->SetAsidePath(), path, GetExeDir() + "/upload", db->EarlierSetAsidePath());
    if (!databaseNotice_.empty()) LOG(ERROR) << "database at start: " << databaseNotice_;
  }

 private:
  // The uploader has waited for its jobs and stopped their transfers by
  // then; what is left of a job ends within this.
  static constexpr std::chrono::milliseconds kPoolEndWait{5000};

  std::unique_ptr<CCurlMulti> web_;
  std::string databaseNotice_;
  std::string databaseWait_;
};

std::unique_ptr<Console>& TheConsole() {
  static std::unique_ptr<Console> console;
  return console;
}

}  // namespace

void InitConsole() { TheConsole() = std::make_unique<Console>(); }

void DestroyConsole() { TheConsole().reset(); }

std::string DatabaseNotice() { return TheConsole() ? TheConsole()->databaseNotice() : ""; }

std::string DatabaseWait() { return TheConsole() ? TheConsole()->databaseWait() : ""; }

void RetryDatabase() {
  if (TheConsole()) TheConsole()->OpenDatabase();
}
