#include "teacher/uploadwnds/uploadossrecordswnd.h"

#include <glog/logging.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/win/payload.h"
#include "platform/win/profile.h"
#include "teacher/database/database.h"
#include "teacher/uploadwnds/exportpackstipswnd.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/remote/ossupload.h"
#include "teacher/windows/popwnd.h"
#include "teacher/foundation/tool.h"

namespace fs = std::filesystem;

namespace {

constexpr UINT kBusyTimer = 1000;
constexpr UINT kBusyPeriodMs = 300000;
constexpr int kKitPauseMs = 2000;
constexpr int kRowChildrenWithButtons = 6;
constexpr int kButtonColumnIndex = 4;

constexpr DWORD_COLOR kTextColor = 0xFF6B665E;
constexpr DWORD_COLOR kFailColor = 0xFFFF0000;
constexpr DWORD_COLOR kBorderColor = 0xFFF7ECDC;
constexpr DWORD_COLOR kWhite = 0xFFFFFFFF;
constexpr UINT kCentred = DT_CENTER | DT_VCENTER | DT_SINGLELINE;

const char* const kKitTimeFormat = "%Y-%m-%d %H%M%S";

// ---- rows ------------------------------------------------------------------

// The exam room's upload label at 100%, as wide as its text is drawn there
// (the figure bold, in the label's font): a narrower label loses the "%".
void ShowAllUploaded(CControlUI* label) {
  constexpr const char* kAllUploaded = "上传状态：<c #FCAC34><b>100%</b></c>";
  constexpr int kMargin = 4;
  label->SetText(kAllUploaded);
  if (CPaintManagerUI* pm = label->GetManager())
    label->SetFixedWidth(pm->GetTextSize(kAllUploaded, label->GetFont(), true).cx + kMargin);
}

CLabelUI* MakeCell(const char* name, const std::string& text, int width, int font, DWORD_COLOR color) {
  auto* label = new CLabelUI;
  label->SetName(name);
  label->SetText(text);
  if (width > 0) label->SetFixedWidth(width);
  label->SetFont(font);
  label->SetTextColor(color);
  label->SetTextStyle(kCentred);
  label->SetBorderColor(kBorderColor);
  label->SetBorderSize(1);
  return label;
}

CButtonUI* MakeRowButton(const char* name, const char* text, const UploadRecord& r) {
  auto* button = new CButtonUI;
  button->SetName(name);
  button->SetText(text);
  button->SetFont(3);
  button->SetFixedWidth(85);
  button->SetTextColor(kWhite);
  button->SetDisabledTextColor(kTextColor);
  // Under the images, so that the white text stays readable where the
  // images are not installed.
  button->SetBkColor(0xFF1CB177);
  button->SetNormalImage("file='../img/green_bin92x36.png' source='5,5,87,31'");
  button->SetDisabledImage("file='../img/white_btn92x36.png' source='5,5,87,31'");
  button->SetTextStyle(kCentred);
  button->SetTag(static_cast<UINT_PTR>(r.exam_num));
  button->SetUserData(r.exam_no);
  return button;
}

CContainerUI* MakeButtonColumn(const UploadRecord& r) {
  auto* column = new CVerticalLayoutUI;
  column->SetFixedWidth(200);
  column->SetBorderColor(kBorderColor);
  column->SetBorderSize(1);
  auto* inner = new CHorizontalLayoutUI;
  inner->SetInset(RECT{10, 8, 10, 8});
  inner->Add(MakeRowButton("upload", "重新上传", r));
  CButtonUI* exportBtn = MakeRowButton("export", "导出答案包", r);
  exportBtn->SetPadding(RECT{10, 0, 0, 0});
  inner->Add(exportBtn);
  column->Add(inner);
  return column;
}

CContainerUI* FirstChild(CControlUI* row) {
  auto* container = dynamic_cast<CContainerUI*>(row);
  return container && container->GetCount() > 0 ? dynamic_cast<CContainerUI*>(container->GetItemAt(0)) : nullptr;
}

CControlUI* Cell(CContainerUI* first, const char* name) { return first ? first->FindSubControl(name) : nullptr; }

void SetStatus(CContainerUI* first, const char* text, DWORD_COLOR color) {
  if (auto* status = dynamic_cast<CLabelUI*>(Cell(first, "upload_status"))) {
    status->SetText(text);
    status->SetTextColor(color);
  }
}

void Enable(CControlUI* c, bool on) {
  if (c) c->SetEnabled(on);
}

// The number before "/" in a progress text.
int32_t UploadedOf(CControlUI* progress) {
  const std::string text = progress->GetText();
  return StringToInt(text.substr(0, text.find('/')));
}

std::string ProgressText(int32_t n, int32_t total) { return std::to_string(n) + "/" + std::to_string(total); }

bool SameRecord(const UploadData& a, const UploadData& b) {
  return a.exam_id == b.exam_id && a.exam_num == b.exam_num && a.exam_no == b.exam_no && a.uid == b.uid &&
         a.file_name == b.file_name;
}

bool InSession(const UploadData& r, int32_t examId, const std::string& examNo, int32_t sessionNum) {
  return r.exam_no == examNo && r.exam_num == sessionNum && r.exam_id == examId;
}

// ---- files -----------------------------------------------------------------

// A regular file (not a link, which could point anywhere).
bool IsRegularFile(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

bool SameFolder(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  return fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
}

// The upload of a window that is gone still counts: the package is up.
void RecordUploadedWithoutWindow(const UpOssTask& task) {
  UploadData u;
  u.exam_id = task.examId;
  u.exam_num = task.examNum;
  u.exam_no = task.examNo;
  u.uid = task.uid;
  u.file_name = task.fileName;
  CDatabase::GetInstance()->UpdateUploadRecord(u);
  LOG(INFO) << "上传记录窗口已关闭，记录已上传 file=" << task.fileName;
}

std::function<void(const UpOssTask&)> ResultToWindow(HWND hWnd) {
  return [hWnd](const UpOssTask& task) {
    auto copy = std::make_unique<UpOssTask>(task);
    copy->callback = nullptr;
    if (!PostPayload(hWnd, WM_UPLOADOSS_DONE, 0, std::move(copy)) && task.success) {
      RecordUploadedWithoutWindow(task);
    }
  };
}

}  // namespace

// ---- life ----------------------------------------------------------------------

CUploadOssRecordsWnd::CUploadOssRecordsWnd(std::string examId, std::string uploadPath, CControlUI* uploadBtn)
    : m_examId(std::move(examId)),
      m_uploadPath(std::move(uploadPath)),
      m_pUploadBtn(uploadBtn),
      m_programDir(GetExeDir()) {}

CUploadOssRecordsWnd::~CUploadOssRecordsWnd() {
  if (m_pCloseBtn) m_pm.KillTimer(m_pCloseBtn, kBusyTimer);
}

void CUploadOssRecordsWnd::OnFinalMessage(HWND hWnd) {
  WindowImplBase::OnFinalMessage(hWnd);
  delete this;
}

void CUploadOssRecordsWnd::InitWindow() {
  m_pExamLabel = m_pm.FindControl("exam_id");
  m_pUploadList = dynamic_cast<CListUI*>(m_pm.FindControl("upload_list"));
  m_pCloseBtn = m_pm.FindControl("closeBtn");
  m_pAllReupload = m_pm.FindControl("all_reupload");
  m_pMaskWrap = dynamic_cast<CContainerUI*>(m_pm.FindControl("maskWrap"));
  assert(m_pExamLabel && m_pUploadList && m_pCloseBtn && m_pAllReupload && m_pMaskWrap);
  if (!m_pExamLabel || !m_pUploadList || !m_pCloseBtn || !m_pAllReupload || !m_pMaskWrap) {
    LOG(ERROR) << "uploadoss_wnd.xml lacks one of exam_id, upload_list, closeBtn, all_reupload, maskWrap";
    return;
  }
  // A name longer than the row ends in the label's ellipsis, whole in its tooltip.
  m_pExamLabel->SetText("场次上传进度：" + g_examNameStr.Get());
  m_pExamLabel->SetToolTip(m_pExamLabel->GetText());
  TakeUploaderReport();
  m_loader = std::jthread(LoadRecords, m_hWnd, m_examId);
}

// The separate uploader, run from a kit, reports in the console's
// history.ini that it sent a session's packages. Before the records are
// read, the session's pending packages of the open exam are recorded as
// uploaded and the report is used up, so it counts once.
void CUploadOssRecordsWnd::TakeUploaderReport() {
  const std::string history = m_programDir + "/history.ini";
  const std::string examId = GetIniValue("upload", "exam_id", "", history);
  const std::string flag = GetIniValue("upload", "upload_flag", "0", history);
  const std::string examNum = GetIniValue("upload", "exam_num", "", history);
  const std::string examNo = GetIniValue("upload", "exam_no", "", history);
  if (examId != m_examId || flag != "1" || examNo.empty()) return;
  LOG(INFO) << "上传程序已上传答案包 examId=" << examId << ", examNum=" << examNum << ", examNo=" << examNo;
  CDatabase::GetInstance()->UpdateUploadRecordByExamIdNo(examId, examNo, examNum);
  if (m_pUploadBtn && StringContains(m_pUploadBtn->GetText(), "已失败")) {
    ShowAllUploaded(m_pUploadBtn);
  }
  SetIniValue("upload", "exam_id", "", history);
  SetIniValue("upload", "upload_flag", "0", history);
  SetIniValue("upload", "exam_num", "", history);
  SetIniValue("upload", "exam_no", "", history);
  COssUpload::ResetCount();
}

int CUploadOssRecordsWnd::LoadRecords(HWND hWnd, std::string examId) {
  auto loaded = std::make_unique<LoadedUploads>();
  try {
    loaded->stats = CDatabase::GetInstance()->GetUploadStats(examId);
    loaded->pending = CDatabase::GetInstance()->GetUploadRecords(examId, true);
  } catch (const CSqliteError& e) {
    LOG(ERROR) << "读取上传记录失败 examId=" << examId << ": " << e.Message();
    loaded = std::make_unique<LoadedUploads>();
    loaded->readFailed = true;
  } catch (const std::exception& e) {
    LOG(ERROR) << "读取上传记录失败 examId=" << examId << ": " << e.what();
    loaded = std::make_unique<LoadedUploads>();
    loaded->readFailed = true;
  }
  const int pending = static_cast<int>(loaded->pending.size());
  PostPayload(hWnd, WM_UPLOADOSS_LOADED, 0, std::move(loaded));
  return pending;
}

// Records that could not be read are not shown as none: the teacher is
// told to try again and the window goes, rather than offer nothing to upload.
void CUploadOssRecordsWnd::OnLoaded(LoadedUploads loaded) {
  if (loaded.readFailed) {
    ShowMask(true);
    (new CPopWnd(m_pExamLabel))->ShowWarning(kDatabaseRetryText);
    Close(1);
    return;
  }
  m_statRecords = std::move(loaded.stats);
  for (const UploadRecord& r : m_statRecords) {
    if (FillList(r)) {
      DLOG(INFO) << CDuiString::Format("插入列表成功, examID=%d, examNum=%d ,examNo=%s\n", r.exam_id, r.exam_num,
                                       r.exam_no.c_str());
    }
  }
  MutexLock guard(m_mutex);
  unUploadVecs = std::move(loaded.pending);
}

std::vector<UploadData> CUploadOssRecordsWnd::PendingRecords() {
  MutexLock guard(m_mutex);
  return unUploadVecs;
}

bool CUploadOssRecordsWnd::FillList(UploadRecord r) {
  if (!m_pUploadList) return false;
  const bool done = r.upload_num == r.upload_total;
  auto* row = new CListContainerElementUI;
  row->SetTag(0);
  row->SetUserData(r.exam_no);
  row->SetFixedHeight(42);
  auto* first = new CHorizontalLayoutUI;
  first->SetTag(static_cast<UINT_PTR>(r.exam_num));
  first->SetUserData(done ? "1" : "0");

  CLabelUI* examNum = MakeCell("exam_num", std::to_string(r.exam_num), 85, 2, kTextColor);
  examNum->SetUserData(r.exam_no);
  first->Add(examNum);
  first->Add(MakeCell("stu_num", std::to_string(r.stu_num), 105, 2, kTextColor));
  CLabelUI* progress = MakeCell("upload_progress", ProgressText(r.upload_num, r.upload_total), 180, 2, kTextColor);
  progress->SetTag(static_cast<UINT_PTR>(r.upload_total));
  first->Add(progress);
  CLabelUI* status = MakeCell("upload_status", done ? "已上传" : "上传失败", 0, 2, done ? kTextColor : kFailColor);
  status->SetUserData(r.exam_no);
  status->SetTag(static_cast<UINT_PTR>(r.exam_num));
  first->Add(status);
  if (!done) first->Add(MakeButtonColumn(r));
  CLabelUI* dash = MakeCell("export_label", "—", 200, 3, kTextColor);
  dash->SetVisible(done);
  first->Add(dash);

  if (!row->Add(first)) {
    delete first;
    delete row;
    return false;
  }
  const bool added = m_pUploadList->Add(row);
  if (!added) {
    delete row;
    return false;
  }
  LOG(INFO) << "插入考试列表：examID=" << r.exam_id << ", examNum=" << r.exam_num << ", examNo=" << r.exam_no
            << ", uploadPacks=" << r.upload_num << ", totalPacks=" << r.upload_total;
  return true;
}

// ---- actions ----------------------------------------------------------------------

void CUploadOssRecordsWnd::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender) {
    const std::string name = msg.pSender->GetName();
    if (name == "closeBtn")
      OnCloseClicked();
    else if (name == "all_reupload")
      OnAllReupload();
    else if (name == "all_export")
      OnExportClicked(msg.pSender, true);
    else if (name == "export")
      OnExportClicked(msg.pSender, false);
    else if (name == "upload")
      OnUploadClicked(msg.pSender);
  } else if (msg.sType == DUI_MSGTYPE_TIMER && msg.pSender == m_pCloseBtn && msg.wParam == kBusyTimer) {
    OnBusyTimer();
  }
  WindowImplBase::Notify(msg);
}

void CUploadOssRecordsWnd::OnCloseClicked() {
  CControlUI* busy = nullptr;
  for (int i = 0; m_pUploadList && i < m_pUploadList->GetCount() && !busy; ++i) {
    if (m_pUploadList->GetItemAt(i)->GetTag() == 1) busy = m_pUploadList->GetItemAt(i);
  }
  if (!busy) {
    Close(1);
    return;
  }
  CContainerUI* first = FirstChild(busy);
  ShowMask(true);
  ShowTip(2, first ? static_cast<int32_t>(first->GetTag()) : 0, "");
}

void CUploadOssRecordsWnd::OnAllReupload() {
  bool empty;
  {
    MutexLock guard(m_mutex);
    empty = unUploadVecs.empty();
  }
  if (empty) {
    ShowMask(true);
    ShowTip(3, 0, "");
    return;
  }
  for (const UploadRecord& r : m_statRecords) {
    if (r.upload_num == r.upload_total) continue;
    for (int i = 0; i < m_pUploadList->GetCount(); ++i) {
      CControlUI* row = m_pUploadList->GetItemAt(i);
      CContainerUI* first = FirstChild(row);
      if (!first || row->GetTag() == 1 || first->GetUserData() == "1") continue;
      if (static_cast<int32_t>(first->GetTag()) != r.exam_num || row->GetUserData() != r.exam_no) continue;
      if (CControlUI* button = Cell(first, "upload")) {
        m_pAllReupload->SetEnabled(false);
        AddUploads(m_examId, r.exam_no, r.exam_num, button);
      }
      break;
    }
  }
  StartBusyTimer();
}

void CUploadOssRecordsWnd::OnUploadClicked(CControlUI* sender) {
  const int32_t sessionNum = static_cast<int32_t>(sender->GetTag());
  const std::string examNo = sender->GetUserData();
  DLOG(INFO) << CDuiString::Format("upload:: num=%d, no=%s...\n", sessionNum, examNo.c_str());
  AddUploads(m_examId, examNo, sessionNum, sender);
  StartBusyTimer();
}

void CUploadOssRecordsWnd::OnBusyTimer() {
  for (int i = 0; m_pUploadList && i < m_pUploadList->GetCount(); ++i) m_pUploadList->GetItemAt(i)->SetTag(0);
  m_pm.KillTimer(m_pCloseBtn, kBusyTimer);
}

void CUploadOssRecordsWnd::StartBusyTimer() {
  m_pm.KillTimer(m_pCloseBtn, kBusyTimer);
  m_pm.SetTimer(m_pCloseBtn, kBusyTimer, kBusyPeriodMs);
}

bool CUploadOssRecordsWnd::AddUploads(std::string examId, std::string examNo, int32_t sessionNum, CControlUI* button) {
  const int32_t examIdNum = StringToInt(examId);
  std::vector<UploadData> session;
  {
    MutexLock guard(m_mutex);
    for (const UploadData& r : unUploadVecs)
      if (InSession(r, examIdNum, examNo, sessionNum)) session.push_back(r);
  }
  int queued = 0;
  for (const UploadData& r : session) {
    if (!IsPlainFileName(examId) || !IsPlainFileName(examNo) || !IsPlainFileName(r.file_name)) {
      LOG(ERROR) << "上传记录的文件名不合法，不上传 examNo=" << examNo << ", file=" << r.file_name;
      continue;
    }
    const std::string ossDir = PackageObjectFolder(r, m_uploadPath);
    const std::string filePath = SessionUploadFolder(m_programDir, examId, examNo) + "/" + r.file_name;
    if (!IsRegularFile(filePath)) continue;
    ++queued;
    UpOssTask task;
    task.ossDir = ossDir;
    task.filePath = filePath;
    task.fileName = r.file_name;
    task.examId = examIdNum;
    task.examNum = sessionNum;
    task.examNo = examNo;
    task.uid = r.uid;
    task.tryNum = 0;
    task.success = false;
    task.callback = ResultToWindow(m_hWnd);
    COssUpload::AddUpload(std::move(task));
    DLOG(INFO) << CDuiString::Format("COssUpload::AddUpload exam_num=%d, exam_no=%s, file=%s\n", sessionNum,
                                     examNo.c_str(), r.file_name.c_str());
  }
  CControlUI* row = nullptr;
  if (button && queued > 0) {
    row = button;
    for (int up = 0; up < 4 && row; ++up) row = row->GetParent();
  }
  if (row) {
    MarkRowBusy(row);
    Enable(button, false);
    Enable(Cell(FirstChild(row), "export"), false);
  } else {
    ShowMask(true);
    ShowTip(3, 0, "");
    m_pAllReupload->SetEnabled(true);
  }
  return true;
}

void CUploadOssRecordsWnd::MarkRowBusy(CControlUI* row) {
  row->SetTag(1);
  SetStatus(FirstChild(row), "正在上传，请稍后...", kTextColor);
}

void CUploadOssRecordsWnd::MarkRowDone(CControlUI* row) {
  CContainerUI* first = FirstChild(row);
  CControlUI* progress = Cell(first, "upload_progress");
  const int32_t total = progress ? static_cast<int32_t>(progress->GetTag()) : 0;
  if (first->GetCount() == kRowChildrenWithButtons) first->GetItemAt(kButtonColumnIndex)->SetVisible(false);
  if (CControlUI* dash = Cell(first, "export_label")) dash->SetVisible(true);
  if (progress) progress->SetText(ProgressText(total, total));
  SetStatus(first, "已上传", kTextColor);
  row->SetTag(0);
  first->SetUserData("1");
}

CControlUI* CUploadOssRecordsWnd::FindRow(int32_t sessionNum, const std::string& examNo) const {
  for (int i = 0; m_pUploadList && i < m_pUploadList->GetCount(); ++i) {
    CControlUI* row = m_pUploadList->GetItemAt(i);
    CContainerUI* first = FirstChild(row);
    if (first && static_cast<int32_t>(first->GetTag()) == sessionNum && row->GetUserData() == examNo) return row;
  }
  return nullptr;
}

void CUploadOssRecordsWnd::OnUploadDone(const UpOssTask& task) {
  try {
    CControlUI* row = FindRow(task.examNum, task.examNo);
    if (!row) return;
    CContainerUI* first = FirstChild(row);
    if (!task.success) {
      LOG(ERROR) << "上传考试包失败!";
      if (first->GetCount() != kRowChildrenWithButtons) {
        DLOG(INFO) << CDuiString::Format("更新列表状态 return：nCnt = %d\n", first->GetCount());
        return;
      }
      if (first->GetUserData() == "1") return;  // a finished row stays finished
      row->SetTag(0);
      SetStatus(first, "上传失败", kFailColor);
      Enable(Cell(first, "export"), true);
      Enable(Cell(first, "upload"), true);
      Enable(m_pAllReupload, true);
      return;
    }
    DLOG(INFO) << CDuiString::Format("upload success, exam_num=%d, exam_no=%s, file=%s\n", task.examNum,
                                     task.examNo.c_str(), task.fileName.c_str());
    // Only a package still pending moves the row on: a second result for the
    // same package (queued twice once the busy marks were cleared) counts
    // once.
    auto ofTask = [&](const UploadData& r) {
      return r.exam_num == task.examNum && r.exam_no == task.examNo && r.file_name == task.fileName &&
             r.uid == task.uid;
    };
    {
      MutexLock guard(m_mutex);
      if (std::find_if(unUploadVecs.begin(), unUploadVecs.end(), ofTask) == unUploadVecs.end()) return;
    }

    bool sessionFinished = false;
    CControlUI* progress = Cell(first, "upload_progress");
    if (progress && first->GetUserData() != "1") {
      const int32_t n = UploadedOf(progress) + 1;
      const int32_t total = static_cast<int32_t>(progress->GetTag());
      if (n != total) {
        progress->SetText(ProgressText(n, total));
      } else if (first->GetCount() != kRowChildrenWithButtons) {
        DLOG(INFO) << CDuiString::Format("更新列表状态 return：nCnt = %d\n", first->GetCount());
      } else {
        sessionFinished = true;
        MarkRowDone(row);
      }
    }

    bool empty;
    {
      MutexLock relock(m_mutex);
      auto it = std::find_if(unUploadVecs.begin(), unUploadVecs.end(), ofTask);
      if (it != unUploadVecs.end()) {
        CDatabase::GetInstance()->UpdateUploadRecord(*it);
        DLOG(INFO) << CDuiString::Format("\n delete data: uid=%d, file=%s, unUploadVecs=%d\n", it->uid,
                                         it->file_name.c_str(), static_cast<int>(unUploadVecs.size()));
        unUploadVecs.erase(it);
      }
      empty = unUploadVecs.empty();
    }
    if (empty) Enable(m_pAllReupload, true);
    RefreshExamRoomLabel(std::to_string(task.examId), task.examNo, task.examNum, sessionFinished);
  } catch (...) {
    // A result that cannot be applied leaves the window as it was.
  }
}

void CUploadOssRecordsWnd::RefreshExamRoomLabel(const std::string& examIdText, const std::string& examNo,
                                                int32_t sessionNum, bool sessionFinished) {
  bool empty;
  {
    MutexLock guard(m_mutex);
    empty = unUploadVecs.empty();
  }
  const OpenExam open = SharedExam().Snapshot();
  const bool openSession = examIdText == open.examId && examNo == open.examNo && sessionNum == open.examNum;
  if (!empty && !(openSession && sessionFinished)) return;
  if (!m_pUploadBtn || !StringContains(m_pUploadBtn->GetText(), "已失败")) return;
  ShowAllUploaded(m_pUploadBtn);
  COssUpload::ResetCount();
}

// ---- export -------------------------------------------------------------------------

void CUploadOssRecordsWnd::OnExportClicked(CControlUI* sender, bool all) {
  int32_t sessionNum = 0;
  std::string examNo;
  if (all) {
    bool empty;
    {
      MutexLock guard(m_mutex);
      empty = unUploadVecs.empty();
    }
    if (empty) {
      ShowMask(true);
      ShowTip(4, 0, "");
      return;
    }
  } else {
    sessionNum = static_cast<int32_t>(sender->GetTag());
    examNo = sender->GetUserData();
    DLOG(INFO) << CDuiString::Format("export:: num=%d, no=%s...\n", sessionNum, examNo.c_str());
  }
  ShowMask(true);
  std::string folder = BrowseFolder(0, "导出答案包文件夹");
  if (folder.empty()) {
    ShowMask(false);
    return;
  }
  ShowMaskMid(true);
  if (SameFolder(folder, GetDesktopDir())) folder += "/答案包" + FormatTime(0, kKitTimeFormat);
  StartExport(folder, m_examId, examNo, sessionNum, all);
}

bool CUploadOssRecordsWnd::StartExport(std::string folder, std::string examId, std::string examNo, int32_t sessionNum,
                                       bool all) {
  if (!FileExists(folder)) CreateDirs(folder);
  ExportJobArgs args;
  args.hWnd = m_hWnd;
  args.folder = std::move(folder);
  args.examId = std::move(examId);
  args.examNo = std::move(examNo);
  args.sessionNum = sessionNum;
  args.all = all;
  args.programDir = m_programDir;
  args.examName = g_examNameStr.Get();
  args.stats = m_statRecords;
  args.pending = PendingRecords();
  m_exporter = std::jthread(ExportJob, std::move(args));
  return true;
}

void CUploadOssRecordsWnd::ExportJob(ExportJobArgs args) {
  auto outcome = std::make_unique<ExportOutcome>();
  outcome->all = args.all;
  outcome->chosenFolder = args.folder;
  outcome->examId = args.examId;
  outcome->examNo = args.examNo;
  outcome->sessionNum = args.sessionNum;
  // Whatever stops the kits, the window hears of it and takes its mask away.
  try {
    WriteKits(args, outcome.get());
  } catch (const std::exception& e) {
    LOG(ERROR) << "导出答案包失败: " << e.what();
    outcome->ok = false;
  }
  PostPayload(args.hWnd, WM_UPLOADOSS_EXPORTED, 0, std::move(outcome));
}

void CUploadOssRecordsWnd::WriteKits(const ExportJobArgs& args, ExportOutcome* outcome) {
  if (!args.all) {
    std::string folder = args.folder;
    outcome->ok = WriteUploadKit(folder, args.examId, args.examNo, args.sessionNum, args.pending, args.programDir,
                                 args.examName, &outcome->kit);
    outcome->kit.folder = folder;
    return;
  }
  for (const UploadRecord& r : args.stats)
    if (r.upload_num != r.upload_total) outcome->sessions.push_back(r.exam_num);
  bool first = true;
  for (const UploadRecord& r : args.stats) {
    if (r.upload_num == r.upload_total) continue;
    if (!first) std::this_thread::sleep_for(std::chrono::milliseconds(kKitPauseMs));
    first = false;
    std::string folder = args.folder;
    if (WriteUploadKit(folder, args.examId, r.exam_no, r.exam_num, args.pending, args.programDir, args.examName)) {
      outcome->exported.push_back(r.exam_num);
    } else {
      LOG(ERROR) << "第" << r.exam_num << "场答案包导出失败 examNo=" << r.exam_no;
    }
  }
  outcome->ok = outcome->exported.size() == outcome->sessions.size();
}

bool CUploadOssRecordsWnd::WriteUploadKit(std::string& folder, const std::string& examId, const std::string& examNo,
                                          int32_t sessionNum, const std::vector<UploadData>& pending,
                                          const std::string& programDir, const std::string& examName, WrittenKit* kit) {
  UploadKitRequest request;
  request.parent = folder;
  request.programDir = programDir;
  request.examId = examId;
  request.examName = examName;
  request.oneSession = true;
  request.sessionNum = sessionNum;
  request.examNo = examNo;
  const int32_t examIdNum = StringToInt(examId);
  for (const UploadData& r : pending)
    if (InSession(r, examIdNum, examNo, sessionNum)) request.records.push_back(r);
  UploadKitResult written = ::WriteUploadKit(request);
  if (!written.ok) return false;
  folder = written.folder;
  if (kit) {
    kit->folder = written.folder;
    kit->listed = std::move(written.listed);
  }
  return true;
}

void CUploadOssRecordsWnd::OnExported(const ExportOutcome& outcome) {
  ShowMaskMid(false);
  if (outcome.all) {
    ShowTip(1, 0, outcome.chosenFolder, &outcome);
    return;
  }
  if (!outcome.ok) {
    ShowMask(false);
    return;
  }
  if (ShowTip(0, outcome.sessionNum, outcome.kit.folder) == 1) ApplyKitUploaded(outcome);
}

// The uploader sent the kit's packages: exactly those its upload.ini lists
// are recorded as uploaded. Packages of the session that arrived after the
// export are not in the kit and stay pending.
void CUploadOssRecordsWnd::ApplyKitUploaded(const ExportOutcome& outcome) {
  int32_t marked = 0;
  bool sessionLeft = false;
  bool empty;
  {
    MutexLock guard(m_mutex);
    for (const UploadData& listed : outcome.kit.listed) {
      auto it = std::find_if(unUploadVecs.begin(), unUploadVecs.end(),
                             [&](const UploadData& r) { return SameRecord(r, listed); });
      if (it == unUploadVecs.end()) continue;
      CDatabase::GetInstance()->UpdateUploadRecord(*it);
      DLOG(INFO) << CDuiString::Format("\n delete data: uid=%d, file=%s, unUploadVecs=%d\n", it->uid,
                                       it->file_name.c_str(), static_cast<int>(unUploadVecs.size()));
      unUploadVecs.erase(it);
      ++marked;
    }
    const int32_t examIdNum = StringToInt(outcome.examId);
    for (const UploadData& r : unUploadVecs)
      if (InSession(r, examIdNum, outcome.examNo, outcome.sessionNum)) sessionLeft = true;
    empty = unUploadVecs.empty();
  }
  bool sessionFinished = false;
  CControlUI* row = FindRow(outcome.sessionNum, outcome.examNo);
  CContainerUI* first = row ? FirstChild(row) : nullptr;
  if (first && first->GetUserData() != "1") {
    if (!sessionLeft) {
      sessionFinished = true;
      MarkRowDone(row);
    } else if (CControlUI* progress = Cell(first, "upload_progress")) {
      progress->SetText(ProgressText(UploadedOf(progress) + marked, static_cast<int32_t>(progress->GetTag())));
    }
  }
  if (empty) Enable(m_pAllReupload, true);
  RefreshExamRoomLabel(outcome.examId, outcome.examNo, outcome.sessionNum, sessionFinished);
}

// ---- tip and mask -----------------------------------------------------------------

UINT CUploadOssRecordsWnd::ShowTip(int kind, int32_t sessionNum, const std::string& folder, const ExportOutcome* all) {
  auto* tip = new CExportPacksTipsWnd(kind);
  tip->SetParams(m_hWnd, sessionNum, g_examNameStr.Get(), folder);
  if (all) tip->SetSessions(all->sessions, all->exported);
  const char* caption = kind <= 1 ? "导出提示框" : "提示框";
  UINT result = 2;
  // A tip whose skin cannot be read is gone again inside Create.
  if (tip->Create(m_hWnd, caption, UI_WNDSTYLE_DIALOG, WS_EX_TOOLWINDOW)) {
    tip->CenterWindow();
    result = tip->ShowModal();
  }
  ShowMask(false);
  return result;
}

void CUploadOssRecordsWnd::ShowMask(bool show) {
  if (m_pMaskWrap) m_pMaskWrap->SetVisible(show);
}

void CUploadOssRecordsWnd::ShowMaskMid(bool show) {
  if (CControlUI* mid = m_pMaskWrap ? m_pMaskWrap->FindSubControl("maskMid") : nullptr) mid->SetVisible(show);
}

// ---- messages -----------------------------------------------------------------------

LRESULT CUploadOssRecordsWnd::OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  if (m_pMaskWrap) {
    SIZE client = m_pm.GetClientSize();
    m_pMaskWrap->SetFixedWidth(client.cx);
    m_pMaskWrap->SetFixedHeight(client.cy);
  }
  return WindowImplBase::OnSize(uMsg, wParam, lParam, bHandled);
}

LRESULT CUploadOssRecordsWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  (void)wParam;
  bHandled = true;
  switch (uMsg) {
    case WM_UPLOADOSS_LOADED:
      if (auto loaded = TakePayload<LoadedUploads>(lParam)) OnLoaded(std::move(*loaded));
      return 0;
    case WM_UPLOADOSS_DONE:
      if (auto task = TakePayload<UpOssTask>(lParam)) OnUploadDone(*task);
      return 0;
    case WM_UPLOADOSS_EXPORTED:
      if (auto outcome = TakePayload<ExportOutcome>(lParam)) OnExported(*outcome);
      return 0;
    default:
      bHandled = false;
      return 0;
  }
}
