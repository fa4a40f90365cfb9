#include "teacher/program/mainwnd.h"

#include <glog/logging.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <thread>

#include "base/curlmulti.h"
#include "teacher/remote/avatardownload.h"
#include "teacher/windows/configwnd.h"
#include "teacher/remote/curldownload.h"
#include "teacher/database/database.h"
#include "teacher/program/examroomentry.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/program/loginreply.h"
#include "teacher/program/loginstate.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/program/placewnd.h"
#include "teacher/replies/replyjson.h"
#include "teacher/foundation/settingsfiles.h"
#include "teacher/network/socketserver.h"
#include "teacher/foundation/tool.h"
#include "teacher/program/userwnd.h"
#include "teacher/windows/versionupdatewnd.h"
#include "teacher/remote/webcalls.h"
#include "teacher/services/zhugeutil.h"

namespace {

constexpr DWORD_COLOR kLoginEnabledColor = 0xFF1CB177;
constexpr DWORD_COLOR kLoginDisabledColor = 0xFFDBDBDB;
constexpr const char* kLoginText = "登录";
constexpr const char* kLoggingInText = "正在登录...";
constexpr const char* kSchoolIdKey = "学校id";

// Files that older installs left in the program folder.
const char* const kObsoleteFiles[] = {"/DuiLib.dll",   "/DuiLib_d.dll", "/Evaluate.exe",
                                      "/Evaluate.pdb", "/Teacher.pdb",  "/Vidura.exe"};

std::string InstalledVersion(const char* key) { return GetIniValue("current", key, kDefaultVersionTag, ""); }

// The student machines are sent update/student.zip and told [current]
// vevidaz as its version: once a download put the offered package there,
// that version is current, as the updater records the console's.
void RecordStudentVersion(const std::string& path, const std::string& dir, const std::string& version) {
  if (version.empty() || path != dir + "/update/student.zip") return;
  SetIniValue("current", "vevidaz", version, "");
  LOG(INFO) << "修改当前版本号 [current] vevidaz:" << version;
}

// Ends a leftover process of an earlier run; each name is tried as given.
// A leftover is a process of that program started from this console's own
// folder; the same program run from another copy belongs to another machine
// copy (or to another test) and is left alone.
void KillLeftover(const std::string& name, const char* failureLog) {
  const std::string ownDir = GetExeDir();
  for (ProcessId pid : FindProcessIds(name, true)) {
    const std::string path = ProcessPath(pid);
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || path.substr(0, slash) != ownDir) continue;
    if (!KillProcess(pid)) LOG(INFO) << failureLog << errno;
  }
}

void TrackSchoolEvent(const char* eventName) {
  ZhugeUtil::TrackEventProps(eventName, {kSchoolIdKey}, {g_schoolIdStr.Get()}, 1);
}

}  // namespace

CMainWnd::CMainWnd() : CBaseWnd(kConsoleWindow) {}

CMainWnd::~CMainWnd() = default;

// ---- window steps ---------------------------------------------------------------

void CMainWnd::InitWindow() {
  const std::string dir = GetExeDir();
  for (const char* name : kObsoleteFiles) {
    if (FileExists(dir + name)) std::remove((dir + name).c_str());
  }
  g_hMainWnd = m_hWnd;
  m_installerWnd = 0;
  CSocketServer::Init();

  m_closeBtn = m_pm.FindControl("closeBtn");
  m_minBtn = m_pm.FindControl("minBtn");
  m_forgetPwdBtn = m_pm.FindControl("forgetPwdBtn");
  m_pwdEdit = static_cast<CEditUI*>(m_pm.FindControl("pwdEdit"));
  m_nameLab = m_pm.FindControl("nameLab");
  m_pwdLab = m_pm.FindControl("pwdLab");
  m_pwdOpenBtn = m_pm.FindControl("pwdOpenBtn");
  m_pwdCloseBtn = m_pm.FindControl("pwdCloseBtn");
  m_loginBtn = static_cast<CButtonUI*>(m_pm.FindControl("loginBtn"));
  m_maskWrap = m_pm.FindControl("maskWrap");
  m_maskLab = m_pm.FindControl("maskLab");
  g_selectBtn = m_pm.FindControl("selectBtn");
  g_selectLab = m_pm.FindControl("selectLab");
  g_selectBtn2 = m_pm.FindControl("selectBtn2");
  g_nameEdit = m_pm.FindControl("nameEdit");
  g_errLab = m_pm.FindControl("errLab");
  g_nameBtn = m_pm.FindControl("nameBtn");
  LOG(INFO) << "OnInit End, hWnd=" << m_hWnd;

  ReadHistoryIni();
  m_placeWnd = nullptr;
  m_userWnd = nullptr;
  try {
    if (CDatabase::GetInstance()->GetUserRecordCount() > 0) g_nameBtn->SetVisible(true);
  } catch (const std::exception& e) {
    LOG(ERROR) << "GetUserRecordCount: " << e.what();
  }

  // The scoring process of this build and the name it had before.
  KillLeftover("Davizevo", "在监考机启动的时候存在评分进程，但未成功中止,errcode = ");
  KillLeftover("Evaluate.exe", "在监考机启动的时候存在评分进程，但未成功中止,errcode = ");
  KillLeftover("vazezezu.exe", "在监考机启动的时候存在代理进程，但未成功中止,errcode = ");

  ::PostMessage(m_hWnd, WM_CHECK_UPDATE, static_cast<WPARAM>(-1), -1);

  try {
    int32_t curExamNum = g_examNum.load();
    ExamData running;
    const SavedExamSettings saved = ReadSavedExamSettings();
    g_hasRunningExam = CDatabase::GetInstance()->CheckRunningExam(
        g_lastExamIdStr.Get(), g_lastExamNum.load(), curExamNum, running,
        {saved.overExamNo, saved.overStatus, saved.overExamNum});
    // The check leaves the saved session number as the current one, and the
    // interrupted exam's row as the running exam for the exam room to restore.
    g_examNum = curExamNum;
    if (g_hasRunningExam) g_examRecord = running;
    // Students of that exam come back before the teacher has signed in:
    // the network holds their tokens until the restore settles.
    g_isRestorePending = g_hasRunningExam.load();
  } catch (const std::exception& e) {
    LOG(ERROR) << "CheckRunningExam: " << e.what();
    g_hasRunningExam = false;
  }
}

void CMainWnd::ReadHistoryIni() {
  const std::string file = HistoryIniPath();
  const std::string schoolId = GetIniValue("login", "school_id", "0", file);
  const std::string schoolName = GetIniValue("login", "school_name", "", file);
  const std::string teacherName = GetIniValue("login", "teacher_name", "", file);
  g_teacherIdStr = GetIniValue("login", "teacher_id", "", file);
  g_teacherNameStr = teacherName;
  // [login] is rewritten at every sign-in; [exam] keeps who entered the saved
  // exam. Files written before [exam] held the teacher fall back to [login].
  const SavedExamSettings saved = ReadSavedExamSettings();
  g_lastTeacherIdStr = saved.teacherId.empty() ? g_teacherIdStr.Get() : saved.teacherId;
  g_lastTeacherNameStr = saved.teacherName.empty() ? teacherName : saved.teacherName;
  g_lastExamIdStr = saved.examId;
  g_lastExamNum = saved.examNum;
  g_lastAnsNum = saved.ansNum;
  m_portText = GetIniValue("config", "port", "", file);
  m_nameLab->SetVisible(true);
  m_pwdLab->SetVisible(true);
  if (schoolId != "0" && !schoolName.empty()) {
    g_schoolIdStr = schoolId;
    g_selectBtn->SetText(schoolName);
    g_selectBtn->SetToolTip(schoolName);
    g_nameEdit->SetText(teacherName);
    g_selectLab->SetVisible(false);
    m_nameLab->SetVisible(false);
    g_placeSchoolStr = schoolName;
  }
}

LRESULT CMainWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_PEER_NOTIFY) {
    m_installerWnd = static_cast<HWND>(lParam);
    LOG(INFO) << "更新程序发来消息, hWnd=" << m_installerWnd;
    Close(1);
  }
  return CBaseWnd::HandleMessage(uMsg, wParam, lParam);
}

LRESULT CMainWnd::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  // The window's downloads are told to stop and waited for: nothing posts
  // to this window once it is gone.
  m_avatarDownload = std::jthread();
  m_updateDownload = std::jthread();
  CSocketServer::Destroy();
  LOG(INFO) << "CSocketServer::Destroy()";
  g_hMainWnd = 0;
  if (m_placeWnd != nullptr && ::IsWindow(m_placeWnd->GetHWND())) ::DestroyWindow(m_placeWnd->GetHWND());
  if (m_userWnd != nullptr && ::IsWindow(m_userWnd->GetHWND())) ::DestroyWindow(m_userWnd->GetHWND());
  m_placeWnd = nullptr;
  m_userWnd = nullptr;
  g_selectBtn = g_selectLab = g_selectBtn2 = g_nameEdit = g_errLab = g_nameBtn = nullptr;
  if (m_consoleUpdateChosen && m_installerWnd != 0) {
    ::PostMessage(m_installerWnd, WM_PEER_NOTIFY, 0, static_cast<LPARAM>(m_hWnd));
  }
  ::PostQuitMessage(0);
  LOG(INFO) << "OnDestroy End";
  return CBaseWnd::OnDestroy(uMsg, wParam, lParam, bHandled);
}

LRESULT CMainWnd::OnKeyDown(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  if (wParam == VK_RETURN) {
    // An edit with the focus answers Enter itself ("return").
    CControlUI* focus = m_pm.GetFocus();
    if (focus == nullptr || focus->GetInterface("Edit") == nullptr) ClickLogin();
  }
  return CBaseWnd::OnKeyDown(uMsg, wParam, lParam, bHandled);
}

void CMainWnd::ClickLogin() {
  if (m_loginBtn != nullptr) m_loginBtn->Activate();
}

void CMainWnd::Notify(TNotifyUI& msg) {
  CControlUI* sender = msg.pSender;
  if (sender == nullptr) return;
  const CDuiString name = sender->GetName();
  if (msg.sType == DUI_MSGTYPE_CLICK) {
    onClick(msg);
  } else if (msg.sType == DUI_MSGTYPE_RETURN) {
    if (std::string(sender->GetClass()) == "EditUI") ClickLogin();
  } else if (msg.sType == DUI_MSGTYPE_SETFOCUS) {
    if (sender == g_nameEdit) {
      m_nameLab->SetVisible(false);
    } else if (sender == m_pwdEdit) {
      m_pwdLab->SetVisible(false);
      g_nameBtn->SetEnabled(true);
    }
  } else if (msg.sType == DUI_MSGTYPE_KILLFOCUS) {
    if (sender == g_nameEdit) {
      m_nameLab->SetVisible(g_nameEdit->GetText().empty());
    } else if (sender == m_pwdEdit) {
      m_pwdLab->SetVisible(m_pwdEdit->GetText().empty());
    } else if (sender == g_nameBtn) {
      m_userListOpen = !m_userListOpen;
    } else if (sender == g_selectBtn || sender == g_selectBtn2) {
      m_placeOpen = !m_placeOpen;
    }
  } else if (msg.sType == DUI_MSGTYPE_TEXTCHANGED) {
    OnTextChanged();
  }
}

void CMainWnd::OnTextChanged() {
  // While a sign-in runs the button stays as the sign-in left it.
  if (m_loginStage != LoginStage::kIdle) return;
  const bool empty = g_nameEdit->GetText().empty() || m_pwdEdit->GetText().empty();
  m_loginBtn->SetEnabled(!empty);
  m_loginBtn->SetBkColor(empty ? kLoginDisabledColor : kLoginEnabledColor);
}

void CMainWnd::SetLoginButton(bool enabled, const char* text) {
  if (text != nullptr) m_loginBtn->SetText(text);
  m_loginBtn->SetEnabled(enabled);
  m_loginBtn->SetBkColor(enabled ? kLoginEnabledColor : kLoginDisabledColor);
}

void CMainWnd::onClick(TNotifyUI& msg) {
  CControlUI* sender = msg.pSender;
  if (sender == m_closeBtn) {
    LOG(INFO) << "CMainWnd::onClick this->Close";
    TerminateScoringProcess();
    Close(1);
  } else if (sender == m_minBtn) {
    ::ShowWindow(m_hWnd, SW_MINIMIZE);
  } else if (sender == m_forgetPwdBtn) {
    ShellOpen(sender->GetUserData());
    TrackSchoolEvent("Invigilator click [forget password] statistics");
  } else if (sender == m_loginBtn) {
    OnLoginClick();
  } else if (sender == g_selectBtn || sender == g_selectBtn2) {
    TogglePlacePicker();
  } else if (sender == m_pwdOpenBtn) {
    SetPasswordShown(false);
  } else if (sender == m_pwdCloseBtn) {
    SetPasswordShown(true);
  } else if (sender == g_nameBtn) {
    ToggleAccountList();
  }
}

void CMainWnd::TogglePlacePicker() {
  if (m_placeOpen) {
    g_selectBtn2->SetEnabled(true);
    if (m_placeWnd != nullptr) m_placeWnd->ShowWindow(false, false);
  } else {
    g_selectBtn2->SetEnabled(false);
    if (m_placeWnd != nullptr) {
      m_placeWnd->MoveToAnchor(g_placeTabIndex);
    } else {
      m_placeWnd = new CPlaceWnd(m_pm.GetRoot());
      m_placeWnd->CreateWnd(m_hWnd);
    }
    m_placeWnd->ShowWindow(true, true);
  }
  m_placeOpen = !m_placeOpen;
}

void CMainWnd::ToggleAccountList() {
  if (m_userListOpen) {
    g_nameBtn->SetEnabled(true);
    if (m_userWnd != nullptr) m_userWnd->ShowWindow(false, false);
  } else {
    g_nameBtn->SetEnabled(false);
    if (m_userWnd != nullptr) {
      m_userWnd->AddItem();
    } else {
      m_userWnd = new CUserWnd();
      m_userWnd->CreateWnd(m_hWnd);
    }
    m_userWnd->ShowWindow(true, true);
  }
  m_userListOpen = !m_userListOpen;
}

void CMainWnd::SetPasswordShown(bool shown) {
  m_pwdOpenBtn->SetVisible(shown);
  m_pwdCloseBtn->SetVisible(!shown);
  m_pwdEdit->SetPasswordMode(!shown);
  m_pwdEdit->SetFocus();
  m_pwdEdit->SetSel(-1, -1);
}

void CMainWnd::TerminateScoringProcess() {
  if (!g_isEvaluateStarted.load()) return;
  const uint32_t pid = EvaluateProcessId();
  KillProcessTree(pid);
  LOG(INFO) << (pid != 0 && IsProcessRunning(pid) ? "终止失败！" : "终止成功！");
}

// ---- messages --------------------------------------------------------------------

bool CMainWnd::OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_STOP_CONSOLE) {
    // Every open window's loop hands the quit on to the one under it; each
    // window's owner then cleans up as after its own close (a review ends
    // its proxy), and the console ends as after its exit.
    LOG(INFO) << "stop asked by the session: the console ends";
    ::PostQuitMessage(0);
    return true;
  }
  if (uMsg == WM_CHECK_UPDATE) {
    StartCheckUpdate();
    return true;
  }
  if (uMsg == WM_AVATAR_DONE) {
    OnAvatarDone(wParam == 1);
    return true;
  }
  if (uMsg == WM_UPDATE_DONE) {
    OnUpdateDone(wParam);
    return true;
  }
  if (uMsg != WM_MAINWND_CB) return false;
  switch (static_cast<int>(wParam)) {
    case SockErrCb:
      ShowErrCode(1000);
      Close(1);
      return true;
    case UdpErrCb:
    case UdpOkCb:
    case TcpErrCb:
    case TcpOkCb:
    case SetPortCb:
      RunPortCallback(static_cast<int>(wParam), static_cast<int>(lParam));
      return true;
    case SavePortCb:
      SetIniValue("config", "port", std::to_string(lParam), HistoryIniPath());
      return true;
    case HttpErr:
      g_errLab->SetText("网络异常，请重试");
      return true;
    case LoginCb:
      OnLoginResult(lParam);
      return true;
    case CheckUpdateCb:
      OnCheckUpdateResult(lParam);
      return true;
    case ProgressUpdateTeaCb:
    case ProgressUpdateStuCb:
      ShowUpdateProgress(wParam, static_cast<int>(lParam));
      return true;
    default:
      return false;
  }
}

// ---- classroom network ----------------------------------------------------------------

void CMainWnd::AfterCheckUpdate() {
  LoadUpdatePackage();
  const int port = StringToInt(m_portText);
  const PortStep step = FirstPortStep(port, CSocketServer::FirstDiscoveryPort());
  StartPortStep(static_cast<int>(step.action), step.port);
  LOG(INFO) << "CSocketServer::Init()";
}

void CMainWnd::RunPortCallback(int cb, int port) {
  const PortStep step = NextPortStep(cb, port, CSocketServer::FirstDiscoveryPort());
  StartPortStep(static_cast<int>(step.action), step.port);
}

void CMainWnd::StartPortStep(int action, int port) {
  switch (static_cast<PortAction>(action)) {
    case PortAction::StartDiscovery:
      CSocketServer::StartAutoBind(port);
      break;
    case PortAction::StartCommandServer:
      CSocketServer::StartTcpServer(port);
      break;
    case PortAction::StartFileServer:
      CSocketServer::StartTcpFileServer(port);
      break;
    case PortAction::AskPort:
      OnPortError();
      break;
    case PortAction::None:
      break;
  }
}

void CMainWnd::OnPortError() {
  ShowMask();
  CConfigWnd dialog;
  dialog.CreateWnd(m_hWnd);
  const UINT result = dialog.ShowModal();
  if (result == 2) Close(1);
  HideMask();
}

// ---- login -------------------------------------------------------------------------

bool CMainWnd::CheckLoginForm() {
  const bool noSchool = g_placeSchoolStr.Get().empty();
  int code = 0;
  if (g_placeProvinceStr.Get().empty() && noSchool) {
    code = 3004;
  } else if (g_placeCityStr.Get().empty() && noSchool) {
    code = 3005;
  } else if (g_placeBoroughStr.Get().empty() && noSchool) {
    code = 3006;
  } else if (noSchool) {
    code = 3001;
  }
  if (code == 0) return true;
  g_errLab->SetText(GetErrMsg(code));
  m_loginBtn->SetEnabled(true);
  return false;
}

void CMainWnd::OnLoginClick() {
  if (m_loginStage != LoginStage::kIdle) return;
  g_errLab->SetText("");
  if (!CheckLoginForm()) return;
  SetLoginButton(false, kLoggingInText);
  m_loginStage = LoginStage::kAwaitingReply;
  const std::string name = PrepareLoginText(g_nameEdit->GetText());
  const std::string password = PrepareLoginText(m_pwdEdit->GetText());
  g_passwordStr = password;
  const std::string file = HistoryIniPath();
  SetIniValue("login", "school_id", g_schoolIdStr.Get(), file);
  SetIniValue("login", "school_name", g_selectBtn->GetText(), file);
  SetIniValue("login", "teacher_name", name, file);
  WebCalls::SendTeacherLogin(m_hWnd, name, password);
}

void CMainWnd::OnLoginResult(LPARAM lParam) {
  std::unique_ptr<CurlRequest> request = TakePayload<CurlRequest>(lParam);
  const std::string reply = request ? request->response : std::string();
  request.reset();
  if (m_loginStage != LoginStage::kAwaitingReply) {
    LOG(WARNING) << "登录回复被忽略：没有等待中的登录";
    return;
  }

  const LoginOutcome outcome = JudgeLoginReply(reply);
  if (!outcome.success) {
    m_loginStage = LoginStage::kIdle;
    SetLoginButton(true, kLoginText);
    g_errLab->SetText(outcome.errorText);
    return;
  }
  m_loginStage = LoginStage::kSigningIn;
  std::map<std::string, std::string> login = ParseLoginJson(reply, nullptr);
  g_errLab->SetText("");
  g_uidStr = login["uid"];
  g_realNameStr = login["real_name"];
  g_tokenStr = login["token"];
  m_loginReply = reply;

  const std::string avatar = login["avatar"];
  if (avatar.empty()) {
    LOG(INFO) << "获取头像地址为空";
    g_avatarFileStr = kDefaultAvatar;
    FinishLogin();
    return;
  }
  LOG(INFO) << "pictureUrl：" << avatar;
  const std::string fileName = AvatarFileName(login["uid"], avatar);
  const std::string folder = GetExeDir() + "/PictureDownload";
  if (fileName.empty() || !CreateDirs(folder)) {
    LOG(INFO) << "创建文件失败，url=" << avatar;
    g_avatarFileStr = kDefaultAvatar;
    FinishLogin();
    return;
  }
  g_avatarFileStr = fileName;
  m_avatarUrl = avatar;
  // The window keeps running; the login goes on when the picture is there
  // or its time is up.
  m_avatarDownload = StartAvatarDownload(m_hWnd, WM_AVATAR_DONE, avatar, folder + "/" + fileName);
}

void CMainWnd::OnAvatarDone(bool ok) {
  if (m_loginReply.empty()) return;
  if (!ok) {
    LOG(INFO) << "下载失败，url=" << m_avatarUrl;
    LOG(INFO) << "头像下载失败，展示默认头像，errcode = " << errno;
    g_avatarFileStr = kDefaultAvatar;
  }
  FinishLogin();
}

void CMainWnd::StoreAccount() {
  std::map<std::string, std::string> login = ParseLoginJson(m_loginReply, nullptr);
  try {
    CDatabase* db = CDatabase::GetInstance();
    db->DeleteUserRecord(StringToInt(login["uid"]));
    db->InsertUserRecords(UserData(login["uid"], login["uname"], login["real_name"], g_avatarFileStr.Get()));
    db->ResetSeatRecordSource();
    db->UpdateSource();
  } catch (const std::exception& e) {
    LOG(ERROR) << "storing the account failed: " << e.what();
  }
}

void CMainWnd::FinishLogin() {
  StoreAccount();
  const std::string reply = m_loginReply;
  m_loginReply.clear();
  g_placeInfo = ParsePlaceInfoJson(reply);
  TrackSchoolEvent("Invigilator click [login] for statistics");
  EnterListWnd();
}

void CMainWnd::EnterListWnd() {
  ::ShowWindow(m_hWnd, SW_HIDE);
  g_examMode = 0;
  const UINT result = RunExamRoomWindow(m_hWnd);
  if (result == 0 || result == 1) {
    TerminateScoringProcess();
    Close(1);
    return;
  }
  m_loginStage = LoginStage::kIdle;
  g_nameBtn->SetVisible(true);
  SetLoginButton(true, kLoginText);
  CenterWindow();
  ::ShowWindow(m_hWnd, SW_SHOW);
  m_pwdEdit->SetText("");
  m_pwdLab->SetVisible(m_pwdEdit->GetText().empty());
  m_loginBtn->SetEnabled(false);
  m_loginBtn->SetFocus();
  m_loginBtn->SetBkColor(kLoginDisabledColor);
}

// ---- update check ----------------------------------------------------------------

void CMainWnd::ShowMaskLayer(bool show) {
  if (m_maskWrap != nullptr) m_maskWrap->SetVisible(show);
}

void CMainWnd::StartCheckUpdate() {
  ShowMaskLayer(true);
  const int64_t freeGB = GetFreeDiskGB();
  if (freeGB >= 0 && freeGB < 1) {
    ShowWarning("您监考机所在的磁盘空间不足，监考机不能正常使用，请及时清理磁盘");
    Close(1);
    return;
  }
  m_maskLab->SetText("正在检测更新...");
  const std::string console = InstalledVersion("vureziva");
  const std::string student = InstalledVersion("vevidaz");
  SetIniValue("current", "vureziva", console, "");
  SetIniValue("current", "vevidaz", student, "");
  LOG(INFO) << "Vureziva Current Version : " << console;
  LOG(INFO) << "vevidaz Current Version : " << student;
  WebCalls::SendNewVersion(m_hWnd);
}

UINT CMainWnd::RunVersionNotice() {
  const UpdateInfo info = g_updateInfo.Get();
  CVersionUpdateWnd notice(VersionNotice{g_forceUpdate.load(), info.teacherVersion, info.description});
  notice.CreateWnd(m_hWnd);
  return notice.ShowModal();
}

void CMainWnd::OnCheckUpdateResult(LPARAM lParam) {
  LOG(INFO) << "handleUpdate begin";
  std::unique_ptr<CurlRequest> request = TakePayload<CurlRequest>(lParam);
  const std::string reply = request ? request->response : std::string();
  const int result = request ? request->result : curl_result::kFailedInit;
  request.reset();
  LOG(INFO) << "checkupdate json=" << reply << ", code=" << result;

  if (result == curl_result::kCouldntConnect) {
    ShowErrCode(2000);
    Close(1);
    return;
  }
  if (parseReplyStatus(reply) != 0) {
    ShowErrCode(result == curl_result::kTimedOut && reply.empty() ? 2010 : 2001);
    Close(1);
    return;
  }
  const UpdateInfo info = ParseCheckUpdateJson(reply);
  g_updateInfo = info;
  const std::string console = InstalledVersion("vureziva");
  const std::string student = InstalledVersion("vevidaz");
  SetIniValue("update", "vureziva", info.teacherVersion, "");
  SetIniValue("update", "vevidaz", info.studentVersion, "");
  LOG(INFO) << "版本信息 [current] vureziva:" << console << " vevidaz:" << student;
  LOG(INFO) << "版本信息 [update] vureziva:" << info.teacherVersion << " vevidaz:" << info.studentVersion;

  if (!UpdateOffered(console, student, info)) {
    LOG(INFO) << "No need to update";
    ShowMaskLayer(false);
    AfterCheckUpdate();
    return;
  }
  g_forceUpdate = info.forceUpdate;
  const UINT choice = RunVersionNotice();
  if (choice == 1) {
    LOG(INFO) << "强更用户取消更新";
    Close(1);
    return;
  }
  if (choice != 6) {
    LOG(INFO) << "弱更用户取消更新";
    ShowMaskLayer(false);
    AfterCheckUpdate();
    return;
  }
  LOG(INFO) << "用户选择更新, hWnd=" << m_hWnd;
  std::vector<UpdateItem> list = BuildDownloadList(console, student, info);
  for (const UpdateItem& item : list) {
    if (item.kind == kTeacherPackage) {
      m_consoleUpdateChosen = true;
      LOG(INFO) << "监考机需要更新, url=" << item.url;
    } else {
      LOG(INFO) << "考试机需要更新, url=" << item.url;
    }
  }
  LOG(INFO) << "runDownload thread";
  LOG(INFO) << "handleUpdate end";
  m_updateDownload = std::jthread(&CMainWnd::DownloadUpdateThread, m_hWnd, std::move(list));
}

void CMainWnd::DownloadUpdateThread(std::stop_token stop, HWND hWnd, std::vector<UpdateItem> list) {
  const std::string dir = GetExeDir();
  bool consoleWanted = false;
  bool consoleArrived = false;
  std::string consoleUrl;
  for (const UpdateItem& item : list) {
    if (stop.stop_requested()) break;  // the window is going away
    const bool console = item.kind == kTeacherPackage;
    // Only a file that this download completed may be handed on: an older
    // package under the same name goes first.
    const std::string path = dir + "/update/" + item.kind + CCurlDownload::Extension(item.url);
    std::remove(path.c_str());
    CCurlDownload::execute(hWnd, item.url, item.kind, WM_MAINWND_CB,
                           console ? ProgressUpdateTeaCb : ProgressUpdateStuCb, "update", stop);
    const bool arrived = FileExists(path);
    if (!console && arrived) RecordStudentVersion(path, dir, item.version);
    if (console) {
      consoleWanted = true;
      consoleArrived = arrived;
      consoleUrl = item.url;
    }
  }
  if (stop.stop_requested()) {
    LOG(INFO) << "update download stopped: the login window is gone";
  } else if (consoleArrived) {
    LOG(INFO) << "download finish";
    const ProcessId pid = SpawnProcess(dir + "/DavuveRo", InstallerArguments(hWnd, consoleUrl), dir);
    if (pid != 0) {
      LOG(INFO) << "更新程序启动成功！";
      ::PostMessage(hWnd, WM_UPDATE_DONE, kInstallerStarted, 0);
    } else {
      LOG(INFO) << "更新程序启动失败！code=" << errno;
      ::PostMessage(hWnd, WM_UPDATE_DONE, kInstallerNotStarted, 0);
    }
  } else if (consoleWanted) {
    LOG(INFO) << "更新监考机程序失败！";
    ::PostMessage(hWnd, WM_UPDATE_DONE, kConsolePackageMissing, 0);
  } else {
    ::PostMessage(hWnd, WM_UPDATE_DONE, kStudentPackageOnly, 0);
  }
}

void CMainWnd::OnUpdateDone(WPARAM end) {
  switch (end) {
    case kConsolePackageMissing:
      if (m_updateFailed) return;
      m_updateFailed = true;
      ShowErrCode(2002);
      Close(1);
      return;
    case kStudentPackageOnly:
      if (m_updateFailed) return;
      ShowMaskLayer(false);
      AfterCheckUpdate();
      return;
    default:
      // The installer announces itself with message 1025; without it the
      // window stays masked.
      return;
  }
}

void CMainWnd::ShowUpdateProgress(WPARAM kind, int percent) {
  if (percent == -1) {
    if (m_updateFailed) return;
    m_updateFailed = true;
    ShowErrCode(2002);
    Close(1);
    return;
  }
  const char* text = kind == ProgressUpdateTeaCb ? "正在下载监考机更新包..." : "正在下载考试机更新包...";
  m_maskLab->SetText(std::string(text) + std::to_string(percent) + "%");
}
