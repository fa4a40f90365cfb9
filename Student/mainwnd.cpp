#include "Student/mainwnd.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>

#include "Student/adapters.h"
#include "Student/answerpackage.h"
#include "Student/audiomanager.h"
#include "Student/clientmsg.h"
#include "Student/consolelink.h"
#include "Student/daylog.h"
#include "Student/discovery.h"
#include "Student/examsession.h"
#include "Student/examwnd.h"
#include "Student/exportname.h"
#include "Student/filechannel.h"
#include "Student/fileutil.h"
#include "Student/frontplacement.h"
#include "Student/handinnote.h"
#include "Student/ippopwnd1.h"
#include "Student/keyfilter.h"
#include "Student/maskwnd.h"
#include "Student/pages.h"
#include "Student/proxysettings.h"
#include "Student/quitwnd1.h"
#include "Student/recordwnd1.h"
#include "Student/seatpaper.h"
#include "Student/selectipwnd.h"
#include "Student/sessionstate.h"
#include "Student/socketclient.h"
#include "Student/soundcheck.h"
#include "Student/soundwarning.h"
#include "Student/speakervolume.h"
#include "Student/statusword.h"
#include "Student/unsavedanswers.h"
#include "Student/unsentanswers.h"
#include "Student/updatehandover.h"
#include "Student/uploadlink.h"
#include "Student/v8jshandler.h"
#include "Student/versionini.h"
#include "base/zip.h"
#include "base/ownedthreads.h"
#include "platform/ui/keyboardlock.h"
#include "platform/ui/native.h"
#include "protocol/examstate.h"
#include "platform/win/paths.h"
#include "platform/win/payload.h"

namespace fs = std::filesystem;

namespace {

constexpr UINT_PTR kSoundCheckTimer = 5000;
constexpr UINT_PTR kLoginWaitTimer = 5001;
constexpr UINT_PTR kRecordCheckTimer = 5002;
// The skin's colour of the marked page's line, which the end page colours
// by how the packages fare.
constexpr DWORD_COLOR kMarkedTextColor = 0xFFE5534B;
constexpr int kLoginWaitTicks = 15;
constexpr int kUnzipRetries = 10;
// The seat pane's place in a window of the skin's size (1000 x 680).
constexpr RECT kSkinSeatPane{289, 200, 717, 486};

std::string HistoryIni() { return GetModuleDir() + "/history.ini"; }

size_t Utf8Length(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// Characters of a UTF-8 text.
size_t CharacterCount(const std::string& text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); i += Utf8Length(static_cast<unsigned char>(text[i]))) ++n;
  return n;
}

// Bytes of the first `characters` characters.
size_t PrefixBytes(const std::string& text, size_t characters) {
  size_t i = 0;
  for (size_t k = 0; k < characters && i < text.size(); ++k) i += Utf8Length(static_cast<unsigned char>(text[i]));
  return std::min(i, text.size());
}

// Closing ends the window's modal run.
void CloseWindowIfOpen(HWND window) {
  if (window != 0 && ::IsWindow(window)) ::PostMessage(window, WM_CLOSE, 0, 0);
}

// What an export copies: the upload queue's packages and every package on
// this machine that never reached the console.
std::vector<ExportSource> ExportSources() {
  return AnswersToExport(TheUploadQueue().GetPending(), AnswerRootFor(SessionFolder()));
}

// The student's packages of this session that the queue let go unsent.
size_t AnswersLeftBehindBy(const StudentSession& session) {
  return AnswersLeftBehind(TheUploadQueue().GetPending(),
                           AnswerDirFor(SessionFolder(), session.examIdText, session.uidText), session.examIdText,
                           session.examNoText, TheConsoleLink().ConfirmsAnswers());
}

// Without a login (a client started again after its student could no
// longer log in) nothing sends the session's saved packages: the console is
// told which they are, so the teacher sees them until they arrive. A
// logged-in student's upload queue sends them itself.
void ReportUnsentAnswersUnlessLoggedIn(const StudentSession& session) {
  if (G_Uid != 0 || session.isStartExam) return;
  ReportUnsentAnswers(AnswerRootFor(SessionFolder()), session.examIdText, session.examNoText, SendLocked);
}

void UploadWaitThread(std::stop_token stop) {
  using std::chrono::milliseconds;
  ::PostMessage(g_hStudentMainWnd, kWmClient, Mt_UploadStart, 0);
  UploadQueue& q = TheUploadQueue();
  for (int i = 0; i < 61; ++i) {
    if (q.UploadedCount() == q.AnswerCount()) {
      while (!g_tcpConnected) {
        if (!PauseUnlessStopped(stop, milliseconds(100))) return;
      }
      ::PostMessage(g_hStudentMainWnd, kWmClient, Mt_ReUploadOk, 0);
      return;
    }
    if (!PauseUnlessStopped(stop, milliseconds(500))) return;
  }
  ::PostMessage(g_hStudentMainWnd, kWmClient, Mt_ReUploadErr, 0);
}

}  // namespace

// ---- set-up and tear-down ----------------------------------------------------

void CMainWnd::InitWindow() {
  SetVisible("logoHl", true);
  m_session.curPage = -1;
  g_hStudentMainWnd = m_hWnd;
  m_session.macText = GetMacOfFirstIp();
  m_session.seatNo = 0;
  m_session.isStartExam = false;
  m_session.checkUpdateFlag = false;
  m_uploading = false;
  SetFrontPlacement([this](HWND front) {
    m_front = front;
    ArrangeWindows();
  });
  // The lock-down holds from here to the end of the run: the first page
  // arranges the window and takes the keyboard.
  ChangePage(Pt_CheckUpdate);
  m_keptLogin = LoadKeptLogin(KeptLoginPath());
  CSelectIPWnd::s_startRefresh = [this] { RunThread([mac = m_session.macText] { RunChooserRefresh(mac); }); };
  LoadHistory();
  ::SetTimer(m_hWnd, kSoundCheckTimer, SoundCheck::kTickMs);
  ::SetTimer(m_hWnd, kRecordCheckTimer, SoundCheck::kTickMs);
  m_threads.Start(PingTimerProc);
  SetOnPackagesAskedAgain([] { TheUploadQueue().HoldSubmitsForRequeue(); });
  TheUploadQueue().Start();
  CAudioManager::StartTaskThread();
}

LRESULT CMainWnd::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  ui::UnlockKeyboard();
  SetFrontPlacement(nullptr);
  TheUploadQueue().Stop();
  CAudioManager::StopTaskThread();
  ::KillTimer(m_hWnd, kSoundCheckTimer);
  ::KillTimer(m_hWnd, kRecordCheckTimer);
  g_hStudentMainWnd = 0;
  CSelectIPWnd::s_startRefresh = nullptr;
  // The channels are closed so that no worker waits on them; then every
  // worker of this window is stopped and joined.
  CleanupSockets();
  CloseFileSocket("程序退出");
  m_threads.StopAndJoin();
  // A restart of the upload worker may have run since the stop above.
  TheUploadQueue().Stop();
  TheUploadQueue().Join();
  ::PostQuitMessage(0);
  LogInfo("destroy main win");
  return CBaseWnd::OnDestroy(uMsg, wParam, lParam, bHandled);
}

void CMainWnd::OnFinalMessage(HWND hWnd) { CBaseWnd::OnFinalMessage(hWnd); }

// Enter in a field is the field's (its "return" notification); Enter on
// the window itself logs in, and goes on to the toolkit as well.
LRESULT CMainWnd::OnKeyDown(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  if (wParam != VK_RETURN) return CBaseWnd::OnKeyDown(uMsg, wParam, lParam, bHandled);
  if (!FieldHasFocus()) OnLogin();
  bHandled = false;
  return 0;
}

// ---- controls ------------------------------------------------------------------

void CMainWnd::SetVisible(const char* name, bool visible) {
  if (CControlUI* c = Find(name)) c->SetVisible(visible);
}

void CMainWnd::SetText(const char* name, const std::string& text) {
  if (CControlUI* c = Find(name)) c->SetText(text);
}

void CMainWnd::Warn(const std::string& text) {
  ShowWarningTip(text);
  HideMask();
}

bool CMainWnd::SeveralConsoles() const { return m_session.consoleList.size() >= 2; }

void CMainWnd::ShowChoiceButtons(bool show) {
  SetVisible("selectIP_login", show);
  SetVisible("selectIP_wait", show);
}

// ---- pages ---------------------------------------------------------------------

void CMainWnd::ChangePage(int32_t page) {
  LogInfo("changePage pageType:" + std::to_string(page));
  if (page == m_session.curPage && page != Pt_Marked) {
    if (page == Pt_Reconnect) return;
    ArrangeWindows();
    return;
  }
  m_soundCheck.ClearReentry();
  // The logout put off at the end page is that page's: a page of a next
  // session (the console opened its logins) or a mark does not inherit it.
  if (page != Pt_ExamEnd && page != Pt_Reconnect) m_logoutOnceSent = false;
  LogInfo("changePage g_lastPage:" + std::to_string(m_session.curPage));
  m_session.lastPage = m_session.curPage;
  m_session.curPage = page;
  ShowChoiceButtons(false);
  ApplyPageView(page);
  if (page == Pt_DeviceTest) return RunDeviceTestPage();
  if (page == Pt_StartExam) return RunExamPage();
  ArrangeWindows();
}

void CMainWnd::ApplyPageView(int32_t page) {
  auto view = ViewOfPage(page);
  if (!view) return;
  if (view->tab >= 0) {
    if (auto* tab = dynamic_cast<CTabLayoutUI*>(Find("tabLayout"))) tab->SelectItem(view->tab);
  }
  if (view->centerText) SetText("center_text", *view->centerText);
  if (view->endText1) {
    SetText("center_text1", *view->endText1);
    SetText("center_text2", view->endText2.value_or(""));
    SetVisible("center_text1", true);
    SetVisible("center_text2", true);
    SetVisible("center_text3", false);
  }
  if (view->closeVisible) SetVisible("close", *view->closeVisible);
  if (view->exportVisible) SetVisible("export_ans", *view->exportVisible);
  if (view->progress) m_session.progressType = *view->progress;
  switch (page) {
    case Pt_NotAllowLogin:
      CloseConsultWindows();
      SetVisible("selectIP_wait", SeveralConsoles());
      break;
    case Pt_AllowLogin:
      SetText("edit_username", "");
      SetText("edit_password", "");
      SetVisible("unameLab", true);
      SetVisible("pwdLab", true);
      SetVisible("selectIP_login", SeveralConsoles());
      break;
    case Pt_MultiLogin:
      if (CControlUI* c = Find("confirm_meg")) c->SetEnabled(true);
      if (CControlUI* c = Find("cancel_meg")) c->SetEnabled(true);
      break;
    case Pt_ExamEnd:
      // The login stays kept until the logout: a client started again from
      // here still owes what this page follows (a hand-in the console may
      // not have read, a package), and comes back to this page by it.
      SetVisible("export_ans2", !ExportSources().empty());
      LogInfo("上传成功，结束考试");
      // Packages still on their way at the end go on: the page follows them.
      // Those let go unsent (the teacher flagged the student) stay on disk:
      // the page says so.
      m_endPageWaits = TheUploadQueue().PendingCount() > 0 || AnswersLeftBehindBy(m_session) > 0;
      if (m_endPageWaits) FollowUploadsOnEndPage();
      ShowUploadsOnEndPage();
      break;
    case Pt_Reconnect:
      SetText("login_submit", "登录");
      if (CControlUI* c = Find("login_submit")) c->SetEnabled(true);
      SetVisible("selectIP_login", SeveralConsoles());
      break;
    case Pt_UploadFail:
      SetVisible("export_ans2", true);
      LogInfo("上传失败，结束考试");
      break;
    case Pt_Marked:
      SetVisible("center_text1", false);
      SetVisible("center_text2", false);
      SetVisible("center_text3", true);
      if (auto* line = dynamic_cast<CLabelUI*>(Find("center_text3"))) line->SetTextColor(kMarkedTextColor);
      SetText("center_text3",
              "由于" + StudentFlagWord(m_session.markFlag) + ",你已被老师标记为" + HandlingWord(m_session.markHandle));
      m_session.studentMarked = false;
      break;
    case Pt_ConsultEnd:
      CloseConsultWindows();
      CAudioManager::EndPlay();
      SetVisible("export_ans2", false);
      if (!g_serverReachable && !QueryIeProxy()) SetIeProxy(0);
      LogInfo("查阅结束");
      break;
    default:
      break;
  }
}

// The end page's third line says how the packages still on their way at
// the end fare, as the exam window did under its page, and how many were
// let go unsent.
void CMainWnd::ShowUploadsOnEndPage() {
  auto* line = dynamic_cast<CLabelUI*>(Find("center_text3"));
  if (line == nullptr || m_session.curPage != Pt_ExamEnd || !m_endPageWaits) return;
  const UploadQueue& queue = TheUploadQueue();
  const size_t leftBehind = AnswersLeftBehindBy(m_session);
  const std::optional<HandInNote> note = NoteAfterHandIn(
      queue.PendingCount() + leftBehind, queue.SetAsideCount() + leftBehind, TheUnsavedAnswers().Count());
  line->SetVisible(note.has_value());
  if (note && note->text != line->GetText()) {
    LogInfo("考试结束后答案上传状态: " + note->text);
    line->SetText(note->text);
    line->SetTextColor(note->textColor);
  }
  SetVisible("export_ans2", !ExportSources().empty());
}

void CMainWnd::FollowUploadsOnEndPage() {
  TheUploadQueue().SetOnChange([window = m_hWnd] { ::PostMessage(window, kWmUploadsChanged, 0, 0); });
}

// Packages still queued, or a hand-in the console has not shown it read
// (to be told, told again, or waiting for its answer): the student's
// connection must go on speaking for him until the console has them.
bool CMainWnd::OwesAnswers() const { return !TheUploadQueue().OwesNothing(); }

// The logout that a reconnection after the session's end put off comes once
// the console has everything the student still had to send. Logged out
// before, his connection would speak for nobody, and the console takes no
// package of it.
void CMainWnd::LogOutOnceSent() {
  const bool endPage = m_session.curPage == Pt_ExamEnd || m_session.curPage == Pt_UploadFail;
  if (!m_logoutOnceSent || !endPage || !TheUploadQueue().OwesNothing()) return;
  LogInfo("答案已全部上传，回到登录界面");
  ToLoginPage();
}

// The console's state would send the student back to his login while what
// he answered is still on its way: his login stays until it arrived (the
// end page follows it), unless the console logs him out itself. From the
// upload or reconnect page the way leads to the end page, which takes the
// put-off logout along.
void CMainWnd::LogOutOnceNothingOwed() {
  LogInfo("答案尚未全部上传，上传完毕后回到登录界面");
  m_logoutOnceSent = true;
  const int32_t page = m_session.curPage;
  if (page != Pt_ExamEnd && page != Pt_UploadFail) return;
  if (page == Pt_ExamEnd) m_endPageWaits = true;
  FollowUploadsOnEndPage();
  ShowUploadsOnEndPage();
  LogOutOnceSent();
}

// The window in front (the device test while it is open, else this one)
// and then this window. The exam and review windows keep their own place
// over this one (their page does not survive a resize); the keyboard goes
// to them all the same, as the windows shown last.
void CMainWnd::ArrangeWindows() {
  const HWND front = FrontWindow();
  PlaceWindow(front);
  if (front != m_hWnd) PlaceWindow(m_hWnd);
  HoldLockDown(front);
}

HWND CMainWnd::FrontWindow() const { return m_front != 0 && ::IsWindow(m_front) ? m_front : m_hWnd; }

void CMainWnd::PlaceWindow(HWND window) {
  if (m_session.examType == 0 || m_session.isLocalConsole) {
    const int w = 1000, h = 680;
    ::SetWindowPos(window, 0, (::GetSystemMetrics(SM_CXSCREEN) - w) / 2, (::GetSystemMetrics(SM_CYSCREEN) - h) / 2, w,
                   h, SWP_NOZORDER);
    ::SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  } else {
    ::SetWindowPos(window, HWND_TOPMOST, 0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN), 0);
  }
}

// For the whole run the keyboard is the client's, held by the window in
// front, and keys that would leave it go nowhere; on the console's own
// machine the teacher keeps the desktop.
void CMainWnd::HoldLockDown(HWND front) {
  if (m_session.isLocalConsole) {
    ui::UnlockKeyboard();
    return;
  }
  ui::LockKeyboard(front, [&session = m_session](UINT message, UINT vk, bool altDown) {
    return ShouldSwallowKey(message, vk, altDown ? kAltDownFlag : 0, session.isLocalConsole);
  });
}

// The seat pane floats over the pages: at its place of the skin in a window
// of the skin's size; in a training over the whole screen, centred, from just
// above the pages; in a locked exam centred over the whole screen, as the
// skin's place is centred in the skin's window. It is placed again whenever
// the window's size changes while it shows (the window manager sizes the
// window after it was asked to).
void CMainWnd::PlaceSeatPane() {
  CControlUI* pane = Find("seatWnd");
  if (!pane) return;
  if (m_session.examType == 0 || m_session.isLocalConsole) {
    PlaceFloating(*pane, kSkinSeatPane);
    return;
  }
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  const int width = static_cast<int>(kSkinSeatPane.right - kSkinSeatPane.left);
  const int left = static_cast<int>(client.right - client.left - width) / 2;
  if (m_session.isTrainMode) {
    const CControlUI* tab = Find("tabLayout");
    const int tabTop = tab != nullptr ? static_cast<int>(tab->GetPos().top) : 0;
    PlaceFloating(*pane, RECT{left, tabTop - 10, left + width, tabTop + 286});
  } else {
    const int height = static_cast<int>(kSkinSeatPane.bottom - kSkinSeatPane.top);
    const int top = static_cast<int>(client.bottom - client.top - height) / 2;
    PlaceFloating(*pane, RECT{left, top, left + width, top + height});
  }
}

// A floating control keeps the place it is given across layouts (a place
// set on it directly lasts only until the next one).
void CMainWnd::PlaceFloating(CControlUI& control, const RECT& at) {
  const CControlUI* parent = control.GetParent();
  const RECT origin = parent != nullptr ? parent->GetPos() : RECT{};
  control.SetFixedXY(SIZE{at.left - origin.left, at.top - origin.top});
  control.SetFixedWidth(static_cast<int>(at.right - at.left));
  control.SetFixedHeight(static_cast<int>(at.bottom - at.top));
}

LRESULT CMainWnd::OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  const LRESULT result = CBaseWnd::OnSize(uMsg, wParam, lParam, bHandled);
  if (CControlUI* pane = Find("seatWnd"); pane != nullptr && pane->IsVisible()) PlaceSeatPane();
  return result;
}

void CMainWnd::RunDeviceTestPage() {
  if (!m_session.checkUpdateFlag) return;
  const UINT code = TheExamSessionWindows().runDeviceTest(m_pm, m_session);
  ArrangeWindows();
  if (code == 8) {
    SendLogout();
    Close(1);
  } else if (code == 4 || code == 5) {
    ToLoginPage();
  } else {
    LogInfo("开始下载");
    ChangePage(Pt_Download);
    StartDownload();
  }
}

void CMainWnd::RunExamPage() {
  if (!m_session.checkUpdateFlag) return;
  if (WaitsForPaper(m_session, ExamFolderOf(SessionFolder(), m_session.examIdText))) {
    // Any of the papers would be another seat's: the exam opens once the
    // console names this seat's.
    LogInfo("统考试卷未定，等待监考机发送本考位的试卷");
    m_awaitingPaper = true;
    ChangePage(Pt_WaitExam);
    return;
  }
  m_awaitingPaper = false;
  // Kept again: the session may have got its exam number since the login.
  if (!m_session.handedIn) KeepLogin();
  // Packages not yet uploaded stay queued for the new exam window.
  TheUploadQueue().KeepPendingOnly();
  m_session.isStartExam = true;
  LogInfo("开始考试！g_isStartExam设置为true");
  const UINT code = TheExamSessionWindows().runExam(m_pm, m_session);
  ArrangeWindows();
  switch (code) {
    case 8:
      SendLogout();
      Close(1);
      break;
    case 4:
      ToLoginPage();
      break;
    case 5:
      m_uploading = false;
      ChangePage(Pt_ExamEnd);
      break;
    case 6:
      if (m_session.handedIn) {
        // After the hand-in the page is not loaded again: what it handed
        // in is still being sent.
        LogInfo("已交卷，不再刷新h5");
        m_uploading = true;
        ChangePage(Pt_Upload);
        StartUploadWait();
        break;
      }
      LogInfo("重新刷新h5");
      ChangePage(Pt_Download);
      StartDownload();
      break;
    default:
      m_uploading = true;
      ChangePage(Pt_Upload);
      StartUploadWait();
      break;
  }
}

void CMainWnd::RunConsult() {
  LogInfo("开始查阅！");
  TheExamSessionWindows().runConsult(m_pm, m_session);
}

// The window that asked stays open under its replacement until the next
// refresh, so that the screen never shows the main window in between.
void CMainWnd::RefreshConsult() {
  if (HWND current = g_hConsultWnd.load()) {
    CloseWindowIfOpen(m_prevConsultWnd);
    m_prevConsultWnd = current;
    g_hConsultWnd = 0;
  }
  LogInfo("刷新！");
  RunConsult();
}

void CMainWnd::CloseConsultWindows() {
  CloseWindowIfOpen(m_prevConsultWnd);
  CloseWindowIfOpen(g_hConsultWnd.load());
  m_prevConsultWnd = 0;
}

void CMainWnd::StartDownload() {
  m_threads.Start([id = m_session.examIdText](std::stop_token stop) { RunFileDownload(id, stop); });
}

void CMainWnd::StartUploadWait() { m_threads.Start(UploadWaitThread); }

// The console refused to take the student back: its current wait is given
// up, but the packages not yet sent stay queued for a console that accepts
// the student again (and in the export meanwhile).
void CMainWnd::RestartUploadWorker(std::stop_token stop) {
  if (stop.stop_requested()) return;
  TheUploadQueue().Restart();
  LogInfo("upload worker restarted");
}

// ---- reports ---------------------------------------------------------------------

bool CMainWnd::OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_TIMER && wParam == kLoginWaitTimer) {
    OnLoginWaitTick();
    return true;
  }
  if (uMsg == WM_TIMER && wParam == kSoundCheckTimer) {
    SoundCheckTimerProc();
    return true;
  }
  if (uMsg == WM_TIMER && wParam == kRecordCheckTimer) {
    RecordCheckTimerProc();
    return true;
  }
  if (uMsg == kWmUploadsChanged) {
    ShowUploadsOnEndPage();
    LogOutOnceSent();
    return true;
  }
  if (uMsg != kWmClient) return false;
  return OnClientMsg(wParam, lParam);
}

namespace {

// A report that carries a record: the handler gets the record; without one
// nothing happens.
template <class Record, void (CMainWnd::*handle)(const Record&)>
void WithRecord(CMainWnd& window, LPARAM lParam) {
  if (auto record = TakePayload<Record>(lParam)) (window.*handle)(*record);
}

}  // namespace

// What each report does, and what the window answers the toolkit. A report
// with no row is taken and nothing is done.
const CMainWnd::ClientMsgRoute CMainWnd::kClientMsgRoutes[] = {
    {Mt_UdpOk, [](CMainWnd& w, LPARAM l) { w.OnConsolesFound(l); }, true},
    {Mt_UdpErr, [](CMainWnd& w, LPARAM l) { w.OnNoConsoleFound(l); }, true},
    {Mt_UdpMultiIPs, [](CMainWnd& w, LPARAM l) { w.OnChooseConsole(l); }, true},
    {Mt_TcpOk, [](CMainWnd& w, LPARAM) { w.OnTcpOk(); }, true},
    {Mt_TcpErr, [](CMainWnd& w, LPARAM l) { w.OnTcpFailed(static_cast<int>(l)); }, true},
    {Mt_CheckUpdate, WithRecord<proto::VersionReply, &CMainWnd::OnVersionReply>, true},
    {Mt_FinishUpdate, [](CMainWnd& w, LPARAM) { w.RunUpdate(); }, true},
    {Mt_Login, WithRecord<proto::LoginReply, &CMainWnd::OnLoginReply>, true},
    {Mt_MultiLogin, WithRecord<proto::AccountList, &CMainWnd::OnMultiLogin>, true},
    {Mt_ConfirmReply, WithRecord<proto::LoginReply, &CMainWnd::OnConfirmReply>, true},
    {Mt_FinishDownload, WithRecord<std::string, &CMainWnd::UnzipExamPackage>, true},
    {Mt_Reconn, [](CMainWnd& w, LPARAM) { w.OnConnectionLost(); }, true},
    {Mt_UploadStart, [](CMainWnd& w, LPARAM) { w.OnUploadStarted(); }, true},
    {Mt_ReUploadOk, [](CMainWnd& w, LPARAM) { w.OnUploadDone(); }, true},
    {Mt_ReUploadErr, [](CMainWnd& w, LPARAM) { w.OnUploadFailed(); }, true},
    {Mt_ExamInfo, WithRecord<proto::ExamInfo, &CMainWnd::OnExamInfo>, true},
    {Mt_Exit, [](CMainWnd& w, LPARAM) { w.OnConsoleClosesClient(); }, true},
    {Mt_ReLogin, [](CMainWnd& w, LPARAM l) { w.OnLoggedOutByConsole(l); }, true},
    {Mt_UpdateSeatNo, [](CMainWnd& w, LPARAM l) { w.OnSeatGiven(static_cast<int32_t>(l)); }, true},
    {Mt_LoginNoRespose, [](CMainWnd& w, LPARAM) { w.OnLoginUnanswered(); }, true},
    {Mt_LoginWait, [](CMainWnd&, LPARAM) {}, true},
    {Mt_ConsultRefresh, [](CMainWnd& w, LPARAM) { w.RefreshConsult(); }, false},
    {Mt_CancelRecover, [](CMainWnd& w, LPARAM) { w.OnRecoverCancelled(); }, true},
    {Mt_SetIp, [](CMainWnd& w, LPARAM) { w.OnSetIp(); }, true},
    {Mt_Quit, [](CMainWnd& w, LPARAM) { w.Close(1); }, true},
    {Mt_DownloadFailed, [](CMainWnd& w, LPARAM) { w.Warn("试题下载失败，请联系监考老师"); }, true},
    {Mt_UpdateFailed, [](CMainWnd& w, LPARAM) { w.Warn("考试机更新失败，请联系监考老师"); }, true},
    {Mt_UpdaterRunning, [](CMainWnd& w, LPARAM) { w.Close(1); }, true},
    {Mt_TrainSession, [](CMainWnd& w, LPARAM) { w.OnTrainingSession(); }, true},
    {Mt_AnsCheckSuccess, [](CMainWnd& w, LPARAM) { w.OnAnswerStored(); }, true},
    {Mt_AnsCheckError, [](CMainWnd& w, LPARAM) { w.OnAnswerRefused(); }, true},
    // Left to the toolkit.
    {Mt_EditActive, [](CMainWnd&, LPARAM) {}, false},
    {Mt_ErrorExam, [](CMainWnd&, LPARAM) {}, false},
};

bool CMainWnd::OnClientMsg(WPARAM type, LPARAM lParam) {
  if (type != Mt_EditActive) LogInfo("CMainWnd got msg type->" + GetMsgTypeName(static_cast<int32_t>(type)));
  for (const ClientMsgRoute& route : kClientMsgRoutes) {
    if (static_cast<WPARAM>(route.type) != type) continue;
    route.handle(*this, lParam);
    return route.handled;
  }
  return true;
}

void CMainWnd::OnConsolesFound(LPARAM found) {
  if (auto result = TakePayload<DiscoveryResult>(found)) {
    m_session.consoleList = result->consoles;
    m_session.consoleIp = m_session.consoleList.back().ip;
    m_session.consolePort = m_session.consoleList.back().port;
  }
  ShowChoiceButtons(false);
  StartTcp(0);
}

void CMainWnd::OnNoConsoleFound(LPARAM found) {
  if (auto result = TakePayload<DiscoveryResult>(found)) m_session.consoleList = result->consoles;
  ShowIpPop();
}

void CMainWnd::OnChooseConsole(LPARAM found) {
  if (auto result = TakePayload<DiscoveryResult>(found)) m_session.consoleList = result->consoles;
  ShowChooser();
}

void CMainWnd::OnTcpFailed(int context) {
  if (!m_session.checkUpdateFlag) return OnFirstConnectFailed();
  LogInfo("Mt_TcpErr onConnTcp");
  OnConnTcp(context);
}

void CMainWnd::OnConnectionLost() {
  LogInfo("Mt_Reconn onConnTcp");
  OnConnTcp(0);
}

void CMainWnd::OnUploadStarted() {
  ChangePage(Pt_Upload);
  LogInfo("开始上传");
}

// The wait's word counts only while the window waits: one that comes after
// a logout (the queue emptied with the login) is of a login that is gone.
void CMainWnd::OnUploadDone() {
  if (!m_uploading) return;
  m_uploading = false;
  ChangePage(Pt_ExamEnd);
}

void CMainWnd::OnUploadFailed() {
  if (!m_uploading) return;
  // The last package may have arrived just as the wait gave up.
  const UploadQueue& q = TheUploadQueue();
  if (q.PendingCount() == 0 && q.UploadedCount() == q.AnswerCount()) {
    OnUploadDone();
    return;
  }
  ChangePage(Pt_UploadFail);
  LogInfo("答案包上传错误！重新上传...");
}

// The upload queue keeps sending what did not arrive: once the console has
// stored one, the upload page waits again for the rest.
void CMainWnd::OnAnswerStored() {
  if (m_session.curPage != Pt_UploadFail) return;
  LogInfo("监考机收到了未送达的答案包，重新等待上传完毕");
  m_uploading = true;
  StartUploadWait();
}

// The package stays queued and goes again; the student sees that the
// answers are still on their way.
void CMainWnd::OnAnswerRefused() {
  LogError("监考机未能保存答案包，稍后重新上传");
  if (m_session.curPage == Pt_Upload) SetText("center_text", "监考机暂时未能保存答案，正在重新上传，请稍等...");
}

// An open exam or device test closes itself first.
void CMainWnd::OnConsoleClosesClient() {
  if (HWND session = OpenSessionWindow()) {
    ::PostMessage(session, kWmClientExit, 0, 0);
    return;
  }
  SendLogout();
  Close(1);
}

void CMainWnd::OnTrainingSession() { m_session.isTrainMode = 1; }

// A logout from the console carries the proctor's mark when there is one.
void CMainWnd::OnLoggedOutByConsole(LPARAM mark) {
  if (auto marked = TakePayload<proto::HandleMsg>(mark)) m_session.TakeMark(*marked);
  Logout();
}

void CMainWnd::OnLoginUnanswered() {
  SetText("login_submit", "登录");
  if (CControlUI* c = Find("login_submit")) c->SetEnabled(true);
  SetVisible("selectIP_login", SeveralConsoles());
  Warn("登录失败，请重新登录！");
}

// The worker may be inside a package's wait for the console: it is waited
// for away from the window.
void CMainWnd::OnRecoverCancelled() {
  m_threads.Start([this](std::stop_token stop) { RestartUploadWorker(stop); });
}

// ---- console connection ------------------------------------------------------------

void CMainWnd::StartTcp(int context) {
  UseConsole(m_session.consoleIp, m_session.consolePort);
  m_threads.Start([context](std::stop_token stop) { RunTcp(context, stop); });
}

void CMainWnd::ShowIpPop() {
  auto* pop = new CIpPopWnd1(m_session);
  if (!pop->CreateWnd(m_hWnd)) return;
  pop->CenterWindow();
  pop->ShowWindow(true);
}

void CMainWnd::ShowChooser() {
  ShowChoiceButtons(true);
  if (g_hSelectIPWnd && ::IsWindow(g_hSelectIPWnd)) return;  // one chooser at a time
  auto* chooser = new CSelectIPWnd(m_session);
  // 10 pixels above the pages; at the left in a small window, else centred.
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  const CControlUI* tab = Find("tabLayout");
  const int top = (tab ? static_cast<int>(tab->GetPos().top) : 60) - 10;
  const int left = m_session.isTrainMode || m_session.isLocalConsole
                       ? 250
                       : (static_cast<int>(client.right - client.left) - 500) / 2;
  chooser->ShowAt(m_hWnd, POINT{left, top});
}

void CMainWnd::OnTcpOk() {
  ShowChoiceButtons(SeveralConsoles());
  g_missedPings = 0;
  if (!m_session.checkUpdateFlag) {
    LogInfo("检测更新");
    ChangePage(Pt_CheckUpdate);
    SendSeatCheck(m_session.seatNo);
    m_session.isLocalConsole = GetLocalIps(m_session.consoleIp);
    ArrangeWindows();
    SaveHistoryIp();
    return;
  }
  LogInfo("重连完毕，g_progessType:" + std::to_string(m_session.progressType));
  SendSeatCheck(m_session.seatNo);
  SayAgainWhenTakenBack();
  if (m_session.handedIn && G_Uid != 0) {
    LogInfo("重连完毕，已交卷：监考机收回考生后再次告知交卷");
    TheUploadQueue().SubmitAgainWhenTakenBack();
  }
  if (m_uploading) {
    LogInfo("重连完毕，回到上传界面");
    ChangePage(Pt_Upload);
    StartUploadWait();
  } else if (g_examDownloading) {
    LogInfo("重连完毕，重新下载答案包");
    ChangePage(Pt_Download);
    StartDownload();
  } else if (m_session.progressType == 2) {
    LogInfo("重连完毕，等待开始考试");
    ChangePage(Pt_WaitExam);
  } else if (m_session.progressType == 4 && m_session.isStartExam) {
    // Handed in while the session runs on: the student stays in it, so
    // that his hand-in can be told again to a console that lost it.
    LogInfo("重连完毕，已交卷，回到交卷后界面");
    ChangePage(Pt_ExamEnd);
  } else if (m_session.progressType == 4 && G_Uid != 0 && OwesAnswers()) {
    // The end sends the student back to his login, but not before what he
    // answered is at the console: the connection shows his token, and the
    // queue goes on under his login.
    LogInfo("重连完毕，答案尚未全部上传，上传完毕后回到登录界面");
    m_logoutOnceSent = true;
    ChangePage(Pt_ExamEnd);
    FollowUploadsOnEndPage();
    LogOutOnceSent();
  } else if (m_session.progressType == 0 || m_session.progressType == 4) {
    LogInfo("重连完毕，回到登录界面");
    ToLoginPage();
  } else if (m_session.lastPage == Pt_Marked) {
    LogInfo("重连完毕，回到标记处理界面");
    ChangePage(Pt_Marked);
  } else if (m_session.lastPage == Pt_ConsultEnd) {
    LogInfo("重连完毕，回到查阅结束界面");
    ChangePage(Pt_ConsultEnd);
  } else {
    LogInfo("重连完毕，其他情况不处理");
  }
}

void CMainWnd::OnConnTcp(int context) {
  LogInfo("onConnTcp");
  if (m_session.checkUpdateFlag && !m_uploading) ChangePage(Pt_Reconnect);
  UseConsole(m_session.consoleIp, m_session.consolePort);
  m_threads.Start([context](std::stop_token stop) {
    LogInfo("RunReconn lp->" + std::to_string(context));
    if (PauseUnlessStopped(stop, std::chrono::milliseconds(3000))) RunTcp(context, stop);
  });
}

void CMainWnd::OnFirstConnectFailed() {
  const std::string ip = ReadVersionIni("config", "ip", "", HistoryIni());
  const std::string port = ReadVersionIni("config", "port", "", HistoryIni());
  if (!ip.empty() && !port.empty()) Warn("考试机未检测到当前机房默认可连接的监考机");
  RunThread([mac = m_session.macText] { RunUdp(mac); });
}

void CMainWnd::LoadHistory() {
  const std::string ip = ReadVersionIni("config", "ip", "", HistoryIni());
  const std::string port = ReadVersionIni("config", "port", "", HistoryIni());
  if (!ip.empty() && !port.empty()) {
    m_session.consoleIp = ip;
    m_session.consolePort = std::atoi(port.c_str());
    LogInfo("connect to IP: " + ip);
    StartTcp(0);
    return;
  }
  RunThread([mac = m_session.macText] { RunUdp(mac); });
}

void CMainWnd::SaveHistoryIp() {
  LogInfo("save History IP");
  WriteVersionIni("config", "ip", m_session.consoleIp, HistoryIni());
  WriteVersionIni("config", "port", std::to_string(m_session.consolePort), HistoryIni());
  LogInfo("save History IP success!");
}

void CMainWnd::OnSetIp() {
  m_session.consoleIp = m_session.typedIp;
  m_session.consolePort = std::atoi(m_session.typedPort.c_str());
  SaveHistoryIp();
  LogInfo("onSetIp onConnTcp");
  OnConnTcp(0);
}

// ---- sound check ---------------------------------------------------------------------

void CMainWnd::SoundCheckTimerProc() {
  g_speakerVolume = SpeakerVolume().GetVolume();
  RunSoundCheck(kSoundCheckTimer, m_soundCheck, g_speakerVolume);
}

// The recording level is the one the student last set in a volume panel.
void CMainWnd::RecordCheckTimerProc() { RunSoundCheck(kRecordCheckTimer, m_recordCheck, g_recordVolume); }

void CMainWnd::RunSoundCheck(UINT_PTR timer, SoundCheck& check, int level) {
  switch (check.OnTick(level)) {
    case SoundCheck::Step::Nothing:
      return;
    case SoundCheck::Step::Reset:
      ::SetTimer(m_hWnd, timer, SoundCheck::kTickMs);
      return;
    case SoundCheck::Step::Warn:
      // The warning is modal: the timer stays stopped while it is up.
      ::KillTimer(m_hWnd, timer);
      ShowSoundWarning();
      if (g_hStudentMainWnd == m_hWnd) ::SetTimer(m_hWnd, timer, check.AfterWarning());
      return;
  }
}

// Over the window in front: the score review, the exam window, the device
// test, else this window.
void CMainWnd::ShowSoundWarning() {
  if (!WarnSoundOffInFront(m_session.curPage)) Warn(kSoundOffWarning);
}

// ---- version, update, unzip, export -------------------------------------------------

void CMainWnd::OnVersionReply(const proto::VersionReply& reply) {
  RecordConsoleSeat(m_session.consoleList, m_session.consoleIp, reply.seat_no);
  CheckVersion(reply);
}

void CMainWnd::CheckVersion(const proto::VersionReply& reply) {
  if (m_session.checkUpdateFlag) return;
  const std::string installed = ReadVersionIni("current", "vevidaz", "2.2.0");
  LogInfo("current version: " + installed + " server version: " + reply.version);
  if (installed != reply.version) {
    LogInfo("need to update!");
    m_session.serverVersion = reply.version;
    ChangePage(Pt_CheckUpdate);
    RunThread(RunFileUpdate);
    return;
  }
  LogInfo("It is the latest version");
  if (reply.seat_no == -1) {
    Warn("该考试机号已被占用，请重新设置");
    SetVisible("seatWnd", true);
    PlaceSeatPane();
  } else if (reply.seat_no == 0) {
    // The console answers a seat it was asked for with no seat only when its
    // seat plan took no write (a full disk): the student is asked again,
    // and told why.
    if (m_seatAsked != 0) {
      LogError("监考机未能保存考试机号:" + std::to_string(m_seatAsked));
      Warn("监考机暂时未能保存考试机号，请联系监考老师后重新设置");
    }
    SetVisible("seatWnd", true);
    ArrangeWindows();
    PlaceSeatPane();
  } else {
    m_session.checkUpdateFlag = true;
    SetSeatNo(reply.seat_no);
    if (m_resumed) {
      m_resumed = false;
      ReturnToSession();
      return;
    }
    const int32_t page = m_session.PageAfterSeat();
    if (ExamStateOf(m_session.examStatus) != ExamState::kStarted)
      LogInfo(page == Pt_AllowLogin ? "change page to Pt_AllowLogin" : "change page to Pt_NotAllowLogin");
    ChangePage(page);
    ReportUnsentAnswersUnlessLoggedIn(m_session);
  }
}

void CMainWnd::RunUpdate() {
  WriteVersionIni("update", "vevidaz", m_session.serverVersion);
  LogInfo("download success! current version:" + m_session.serverVersion);
  StartUpdater(m_threads);
}

void CMainWnd::UnzipExamPackage(const std::string& path) {
  const std::string out = fs::path(path).parent_path().string() + "/" + m_session.examIdText;
  if (!g_useLocalPackage) {
    LogInfo("begin unzip zip path:" + path + " out path:" + out);
    if (!UnzipAll(path, out, EntryFolders::kMadeAsNeeded, {LogInfo, LogError})) {
      LogError("解压考试包出错！zipPath:" + path + " outPath" + out);
      if (m_unzipRetries < kUnzipRetries) {
        ++m_unzipRetries;
        LogInfo("重新下载... try_times:" + std::to_string(m_unzipRetries));
        StartDownload();
        return;
      }
      Warn("解压考试包出错");
      Close(1);
      return;
    }
    m_unzipRetries = 0;
    LogInfo("解压考试包成功！zipPath:" + path + " outPath" + out);
  }
  SendDeviceTestEnd();
  if (G_Uid == 0) {
    // Logged out while the package came: the login page stays.
    LogInfo("exam package ready, but the student is logged out");
    return;
  }
  if (!m_session.deviceTested) {
    // Kept with the login: a client started again before the start waits
    // for it, and says the end of the test again on its way there.
    m_session.deviceTested = true;
    if (!m_session.handedIn) KeepLogin();
  }
  ChangePage(Pt_WaitExam);
  if (m_session.curPage == Pt_WaitExam &&
      StartsOnceReady(m_session.examStatus, m_session.isTrainMode == 1, m_session.handedIn))
    ChangePage(Pt_StartExam);
}

void CMainWnd::ExportAnswers() {
  if (m_session.exitPassword.empty()) {
    Warn("监考机密码为空！");
    return;
  }
  ShowMask();
  const int code = (new CQuitWnd1(m_pm.GetRoot(), m_session))->ShowModal();
  HideMask();
  if (code != 1) return;
  const std::vector<ExportSource> sources = ExportSources();
  if (sources.empty()) {
    Warn("答案包为空！");
    LogError("export list.size() == 0");
    return;
  }
  const fs::path target = fs::path(GetDesktopDir()) / ExportFolderName(m_session.partNo, m_session.realName);
  std::error_code ec;
  fs::create_directories(target, ec);
  for (const ExportSource& source : sources) {
    if (source.path.empty() || !fs::exists(source.path) ||
        !fs::copy_file(source.path, target / fs::path(source.fileName).filename(), fs::copy_options::overwrite_existing,
                       ec)) {
      Warn("导出失败！");
      LogError("export source file error: " + source.path);
      return;
    }
  }
  ShowSuccessTip("导出成功，请在桌面查看");
  HideMask();
}

// ---- login -------------------------------------------------------------------------

void CMainWnd::OnLogin() {
  CControlUI* submit = Find("login_submit");
  if (!submit || !submit->IsEnabled() || m_session.curPage != Pt_AllowLogin) {
    LogInfo("func[onLogin]: Not allow Login");
    return;
  }
  SetText("login_submit", "正在登录，请稍后..");
  submit->SetEnabled(false);
  SetVisible("selectIP_login", false);
  std::string name, password;
  if (CControlUI* c = Find("edit_username")) name = c->GetText();
  if (CControlUI* c = Find("edit_password")) password = c->GetText();
  m_session.loginPassword = password;
  std::erase(name, ' ');
  std::erase(password, ' ');
  if (name.empty() || password.empty()) {
    SetText("login_submit", "登录");
    submit->SetEnabled(true);
    SetVisible("selectIP_login", SeveralConsoles());
    Warn("用户名或密码不能为空");
    return;
  }
  g_loginAnswered = false;
  m_loginWaitSeconds = 0;
  ::SetTimer(m_hWnd, kLoginWaitTimer, 1000);
  SendLogin(name, password);
}

void CMainWnd::OnLoginWaitTick() {
  if (g_loginAnswered) {
    m_loginWaitSeconds = 0;
    ::KillTimer(m_hWnd, kLoginWaitTimer);
    return;
  }
  if (m_loginWaitSeconds != kLoginWaitTicks) {
    ++m_loginWaitSeconds;
    LogInfo("wait login,time = " + std::to_string(m_loginWaitSeconds));
    ::PostMessage(m_hWnd, kWmClient, Mt_LoginWait, m_loginWaitSeconds);
    return;
  }
  LogInfo("监考机无响应！");
  m_loginWaitSeconds = 0;
  ::KillTimer(m_hWnd, kLoginWaitTimer);
  ::PostMessage(m_hWnd, kWmClient, Mt_LoginNoRespose, 0);
}

void CMainWnd::ShowClass(const std::string& className) {
  // Nine characters fit the first line; the rest goes to the second.
  if (CharacterCount(className) < 10) {
    SetText("user_class", className);
    SetVisible("user_class1", false);
    return;
  }
  const size_t cut = PrefixBytes(className, 9);
  SetText("user_class", className.substr(0, cut));
  SetText("user_class1", className.substr(cut));
  SetVisible("user_class1", true);
}

void CMainWnd::TakeAccount(const proto::LoginReply& reply) {
  if (reply.login_type == 0) RequestExamMd5();
  m_session.handedIn = false;
  m_session.deviceTested = false;
  m_session.loginType = reply.login_type;
  CAudioManager::SetLoginType(m_session.loginType);
  m_session.token = reply.token;
  m_session.uidText = std::to_string(reply.uid);
  m_session.realName = reply.real_name;
  m_session.className = reply.class_name;
  m_session.userName = reply.uname;
  m_session.studentNo = reply.student_no;
  m_session.accountFlag = reply.account_flag;
}

void CMainWnd::OnLoginReply(const proto::LoginReply& reply) {
  SetText("login_submit", "登录");
  if (CControlUI* c = Find("login_submit")) c->SetEnabled(true);
  SetVisible("selectIP_login", SeveralConsoles());
  if (m_session.curPage >= Pt_MultiLogin) {
    LogInfo("已经登录！抛弃延时的登录消息");
    return;
  }
  if (!reply.ok) {
    LogInfo("登录失败！error info:" + reply.message);
    Warn(reply.message);
    return;
  }
  LogInfo("登录成功");
  SetVisible("close", false);
  SetVisible("unameCb", false);
  SetVisible("user_uid", true);
  TakeAccount(reply);
  SetText("user_name", m_session.realName);
  SetText("user_uid", m_session.userName);
  ShowClass(m_session.className);
  ChangePage(Pt_MultiLogin);
  const std::string prompt = CheckMessagePath();
  if (!FileExists(prompt)) {
    LogError("func [onLoginCb]: audio file do not exist ->" + prompt);
    Warn("音频文件不存在！" + prompt);
    return;
  }
  LogInfo("audio file exit: " + prompt);
  PlayCheckMessage();
}

// The confirmation page asks the student, aloud, to check the name shown.
std::string CMainWnd::CheckMessagePath() { return GetModuleDir() + "/audio/check_message.mp3"; }

void CMainWnd::PlayCheckMessage() {
  CAudioManager::EndPlay();
  CAudioManager::StartPlay(CheckMessagePath());
}

void CMainWnd::OnMultiLogin(const proto::AccountList& list) {
  SetText("login_submit", "登录");
  SetVisible("selectIP_login", SeveralConsoles());
  SetVisible("close", false);
  SetVisible("unameCb", true);
  SetVisible("user_uid", false);
  ChangePage(Pt_MultiLogin);
  std::string typed;
  if (CControlUI* c = Find("edit_username")) typed = c->GetText();
  SetText("user_name", typed);
  SetText("user_class", "");
  SetText("user_uid", "");
  SetVisible("user_class1", false);
  m_session.uidText.clear();
  m_session.realName.clear();
  m_session.className.clear();
  m_session.userName.clear();
  m_selectedAccount.clear();
  m_accounts.clear();
  auto* combo = dynamic_cast<CComboUI*>(Find("unameCb"));
  if (combo) combo->RemoveAll();
  for (const proto::AccountEntry& e : list.accounts) {
    if (combo) {
      auto* item = new CListLabelElementUI;
      item->SetText(e.uname);
      combo->Add(item);
    }
    m_accounts[e.uname] = e;
  }
  if (CControlUI* c = Find("login_submit")) c->SetEnabled(true);
}

void CMainWnd::OnSelectAccount(const std::string& uname) {
  auto it = m_accounts.find(uname);
  if (it == m_accounts.end()) return;
  m_selectedAccount = uname;
  m_session.uidText = it->second.uid;
  m_session.realName = it->second.real_name;
  m_session.className = it->second.class_name;
  m_session.userName = it->second.uname;
  SetText("user_name", m_session.realName);
  SetText("user_uid", m_session.userName);
  ShowClass(m_session.className);
  PlayCheckMessage();
}

void CMainWnd::OnConfirmAccount() {
  CAudioManager::EndPlay();
  LogInfo("click login confirm and stop play audio");
  if (CControlUI* c = Find("confirm_meg")) c->SetEnabled(false);
  if (CControlUI* c = Find("cancel_meg")) c->SetEnabled(false);
  CControlUI* combo = Find("unameCb");
  if (!combo || !combo->IsVisible()) {
    AfterAccount();
    return;
  }
  if (m_selectedAccount.empty() || m_session.loginPassword.empty()) {
    Warn("请选择Vudaze号");
    if (CControlUI* c = Find("confirm_meg")) c->SetEnabled(true);
    if (CControlUI* c = Find("cancel_meg")) c->SetEnabled(true);
    return;
  }
  SendLoginConfirm(m_selectedAccount, m_session.loginPassword);
}

void CMainWnd::AfterAccount() {
  if (m_session.loginType == 0) {
    KeepLogin();
    ChangePage(Pt_DeviceTest);
  } else {
    SendConsultLogin();
    RunConsult();
  }
}

void CMainWnd::OnCancelAccount() {
  CAudioManager::EndPlay();
  CControlUI* combo = Find("unameCb");
  if (!combo || !combo->IsVisible()) SendLogout();
  ChangePage(Pt_AllowLogin);
}

void CMainWnd::OnConfirmReply(const proto::LoginReply& reply) {
  if (CControlUI* c = Find("confirm_meg")) c->SetEnabled(false);
  if (CControlUI* c = Find("cancel_meg")) c->SetEnabled(false);
  if (!reply.ok) {
    if (CControlUI* c = Find("confirm_meg")) c->SetEnabled(true);
    if (CControlUI* c = Find("cancel_meg")) c->SetEnabled(true);
    Warn(reply.message);
    return;
  }
  LogInfo("确认登录成功 UID->" + std::to_string(reply.uid));
  TakeAccount(reply);
  AfterAccount();
}

// ---- exam information ------------------------------------------------------------

void CMainWnd::OnExamInfo(const proto::ExamInfo& info) {
  LogInfo("onExamInfoCb begin !");
  ResumeKeptLogin(info);
  bool namesPaper = false;
  if (m_session.isStartExam) {
    namesPaper = TakeSeatPaper(info);
    if (!m_session.token.empty() && m_session.isTrainMode == 1 && G_Uid != 0 &&
        ExamStateOf(info.exam_status) == ExamState::kStarted)
      SendToken();
    if (info.reupload && G_Uid != 0) RequeueAskedPackages();
  } else if (info.reupload && G_Uid != 0 && m_resumed) {
    // The token of the login just taken up went before the console answered
    // the version request, and the console asks only once.
    LogInfo("监考机要求重新上传答案包，回到考试后上传");
    m_packagesAskedBeforeReturn = true;
  } else if (info.reupload && G_Uid != 0 && m_session.progressType == 4 &&
             std::to_string(info.exam_id) == m_session.examIdText) {
    // After the end of his session, still logged in to it: what he answered
    // goes all the same.
    RequeueAskedPackages();
  }
  // Whatever became of the request, the hand-in no longer waits for it.
  if (info.reupload) TheUploadQueue().EndRequeueHold();
  if (!m_session.TakesExamInfo(info)) {
    if (!namesPaper)
      LogError("未知异常! 考试机正在考试，却收到监考机的更新考试信息！丢弃该考试信息 pExamInfo->examStatus" +
               std::to_string(info.exam_status));
    OpenExamOncePaperCame();
    return;
  }
  const int32_t previous = m_session.examStatus;
  m_session.TakeExamInfo(info);
  if (CControlUI* place = Find("placeLab")) {
    place->SetText(m_session.placeName);
    const int width = 12 * static_cast<int>(CharacterCount(m_session.placeName));
    place->SetMinWidth(width);
    place->SetMaxWidth(width);
  }
  LogInfo("receive examstatus : " + std::to_string(info.exam_status));
  SetText("exam_title", m_session.examTitle);
  if (!m_session.checkUpdateFlag) {
    LogInfo("m_checkUpdateFlag is false! 未更新完成前不处理");
    return;
  }
  if (m_resumed) {
    // The console's version reply came before its exam information: the
    // seat is settled already, and the login just taken up goes back to
    // its session instead of being treated as a student at a closed door.
    m_resumed = false;
    ReturnToSession();
    LogInfo("onExamInfoCb end !");
    return;
  }
  const bool owes = G_Uid != 0 && OwesAnswers();
  switch (ActionForExamStatus(info.exam_status, m_session.PageBehindReconnect(), previous, owes)) {
    case ExamInfoAction::ShowLogin:
      ChangePage(Pt_AllowLogin);
      break;
    case ExamInfoAction::Rearrange:
      ArrangeWindows();
      break;
    case ExamInfoAction::StartExam:
      LogInfo("start exam！Change page to Pt_StartExam");
      ChangePage(Pt_StartExam);
      break;
    case ExamInfoAction::KeepLoginForm:
      ChangePage(Pt_AllowLogin);
      break;
    case ExamInfoAction::Logout:
      Logout();
      break;
    case ExamInfoAction::Nothing:
      break;
    case ExamInfoAction::EndTraining:
      ::PostMessage(g_hExamWnd.load(), kWmExamSubmit, 1, 0);
      [[fallthrough]];
    case ExamInfoAction::EndExam:
      m_session.isStartExam = false;
      if (HWND session = OpenSessionWindow()) {
        ::PostMessage(session, kWmExamEnded, 0, 0);
      } else {
        m_uploading = false;
        ChangePage(Pt_ExamEnd);
      }
      break;
    case ExamInfoAction::ConsultEnd:
      ChangePage(Pt_ConsultEnd);
      break;
    case ExamInfoAction::LogoutNotAllowed:
      Logout();
      ChangePage(Pt_NotAllowLogin);
      break;
    case ExamInfoAction::KeepSending:
      LogOutOnceNothingOwed();
      break;
  }
  ReportUnsentAnswersUnlessLoggedIn(m_session);
  LogInfo("onExamInfoCb end !");
}

// The console asks for every package of the session again (a restored one
// may have lost one it was storing). How many of them were never sent.
int CMainWnd::RequeueAskedPackages() {
  const int queued =
      RequeueSessionAnswers(TheUploadQueue(), AnswerDirFor(SessionFolder(), m_session.examIdText, m_session.uidText),
                            m_session.examIdText, m_session.examNoText, G_Uid);
  LogInfo("监考机要求重新上传答案包，本机未上传的答案包：" + std::to_string(queued));
  // The console counts the hand-in again only once it has the packages:
  // the repeat follows them.
  if (m_session.handedIn) TheUploadQueue().SubmitAgainWhenTakenBack();
  return queued;
}

// In its exam, a session takes only the paper the console names for its
// seat, and only while it has none; the paper it answers stays. True when
// the exam information named the session's paper.
bool CMainWnd::TakeSeatPaper(const proto::ExamInfo& info) {
  const std::optional<std::string> paper = PaperNamedFor(m_session, info);
  if (!paper) return false;
  if (m_session.HasPaper()) {
    if (*paper != m_session.contentIdText)
      LogInfo("监考机发送的试卷 contentId:" + *paper + " 与本机作答的试卷 contentId:" + m_session.contentIdText +
              " 不同，继续作答本机的试卷");
    return true;
  }
  LogInfo("收到本考位的试卷 contentId:" + *paper);
  m_session.contentIdText = *paper;
  if (!m_session.handedIn) KeepLogin();
  return true;
}

// The exam window that waited for the seat's paper opens once it came.
void CMainWnd::OpenExamOncePaperCame() {
  if (!m_awaitingPaper || !m_session.HasPaper() || m_session.PageBehindReconnect() != Pt_WaitExam) return;
  if (ExamStateOf(m_session.examStatus) != ExamState::kStarted || m_session.handedIn) return;
  LogInfo("start exam！Change page to Pt_StartExam");
  ChangePage(Pt_StartExam);
}

// The login is kept while the student is in the session, so that a client
// killed and started again comes back by it. A training takes logins while
// it runs, so a restarted client of a round not handed in simply logs in
// again and starts its round over; once handed in, the training's login is
// kept too (NoteHandIn), for the hand-in it owes.
void CMainWnd::KeepLogin() {
  if (G_Uid == 0 || m_session.token.empty()) return;
  if (m_session.isTrainMode != 0 && !m_session.handedIn) return;
  if (!SaveKeptLogin(KeptLoginPath(), KeptLoginOf(m_session, G_Uid))) LogError("the login is not kept");
}

// A client started again takes up the login an earlier run kept, on the
// console it was kept for and in that session only; the first exam
// information that names an exam decides, and any other console or session
// drops it. (Exam information that names no exam, or no session of it,
// comes from a console not yet back in its exam: a restarted console has
// the exam open a moment before its restore names the session. Nor does a
// console whose logins are not open decide: it is one not yet back in its
// session, or one whose session ended, which takes nobody back.)
void CMainWnd::ResumeKeptLogin(const proto::ExamInfo& info) {
  if (!m_keptLogin || info.exam_id == 0 || info.exam_no.empty()) return;
  if (!LoginsOpened(ExamStateOf(info.exam_status))) return;
  const KeptLogin kept = *m_keptLogin;
  m_keptLogin.reset();
  // A login of this run stands; the file is its own by now.
  if (G_Uid != 0) return;
  if (info.training_flag != 0 && !kept.handedIn) {
    LogInfo("the kept login of a training round not handed in: it is dropped, the student logs in again");
    RemoveKeptLogin(KeptLoginPath());
    return;
  }
  if (!IsKeptFor(kept, m_session.consoleIp, m_session.consolePort, std::to_string(info.exam_id), info.exam_no)) {
    LogInfo("the kept login is not of this console and session: it is dropped");
    RemoveKeptLogin(KeptLoginPath());
    return;
  }
  LogInfo("重启后恢复登录 uid=" + std::to_string(kept.uid));
  m_session.loginType = 0;
  CAudioManager::SetLoginType(0);
  m_session.token = kept.token;
  m_session.uidText = std::to_string(kept.uid);
  m_session.userName = kept.userName;
  m_session.realName = kept.realName;
  m_session.className = kept.className;
  m_session.studentNo = kept.studentNo;
  m_session.accountFlag = kept.accountFlag;
  m_session.handedIn = kept.handedIn;
  m_session.deviceTested = kept.deviceTested;
  // The paper goes on with the student: the console may not know his seat
  // yet, and names no paper until it does.
  m_session.examIdText = kept.examId;
  m_session.examNoText = kept.examNo;
  if (!kept.contentId.empty()) m_session.contentIdText = kept.contentId;
  SetText("user_name", m_session.realName);
  SetText("user_uid", m_session.userName);
  ShowClass(m_session.className);
  ResumeLogin(kept.uid, kept.token);
  RequestExamMd5();
  m_resumed = true;
}

// Where a client started again within its session goes once the console
// has its seat: where a run that never stopped would be in the session's
// state as the console tells it. Before the start, to the device test or,
// once the student passed it, to the wait for the start (its package
// fetched again); in the started exam back into it (the answers it saved
// are queued when the exam window opens); after the hand-in, to sending
// what it still owes.
void CMainWnd::ReturnToSession() {
  const ExamState state = ExamStateOf(m_session.examStatus);
  const bool started = state == ExamState::kStarted;
  // In the exam or after the hand-in, back in its session as a run that
  // never stopped is: exam information from a console that is not back in
  // its exam yet (restarted in its turn) does not send the student to his
  // login. Before the start the exam window has not opened: the start is
  // still to come, and is taken.
  if (started || m_session.handedIn) m_session.isStartExam = true;
  int owed = 0;
  if (m_packagesAskedBeforeReturn) {
    m_packagesAskedBeforeReturn = false;
    owed = RequeueAskedPackages();
  }
  if (m_session.handedIn || AnsweringClosed(state)) {
    const int queued =
        owed + QueueUnsentSessionAnswers(TheUploadQueue(),
                                         AnswerDirFor(SessionFolder(), m_session.examIdText, m_session.uidText),
                                         m_session.examIdText, m_session.examNoText, G_Uid);
    if (!m_session.handedIn) {
      // The session ended while the client was down: its end page, which
      // follows what it still owes.
      LogInfo("重启后考试已结束，未上传的答案包：" + std::to_string(queued));
      m_uploading = false;
      ChangePage(Pt_ExamEnd);
      return;
    }
    LogInfo("重启后回到交卷后的上传，未上传的答案包：" + std::to_string(queued));
    if (queued == 0) {
      // The run that was killed may have gone before its hand-in went out.
      TheUploadQueue().SubmitAgainWhenTakenBack();
      ChangePage(Pt_ExamEnd);
      return;
    }
    TheUploadQueue().SetSubmitPending();
    m_uploading = true;
    ChangePage(Pt_Upload);
    StartUploadWait();
    return;
  }
  if (!started && !m_session.deviceTested) {
    LogInfo("重启后回到设备检测");
    ChangePage(Pt_DeviceTest);
    return;
  }
  LogInfo(started ? "重启后回到考试" : "重启后等待考试开始");
  ChangePage(Pt_Download);
  StartDownload();
}

void CMainWnd::Logout() {
  LogInfo("recv logout message");
  m_session.isStartExam = false;
  if (HWND session = OpenSessionWindow()) {
    ::PostMessage(session, kWmLoggedOut, 0, 0);
    return;
  }
  LogInfo("logout : change reLogin page");
  ToLoginPage();
}

// What the login still owed goes with it: a hand-in due, its repeat and
// the packages queued are never said on the connection of the next login
// (the packages stay on this machine, for the export and the console's
// list of unsent answers). The logout drops the kept login too.
void CMainWnd::ToLoginPage() {
  m_logoutOnceSent = false;
  m_uploading = false;
  TheUploadQueue().Clear();
  if (m_session.studentMarked)
    ChangePage(Pt_Marked);
  else
    ChangePage(m_session.LoginPage());
  SendLogout();
}

// ---- seat ---------------------------------------------------------------------------

void CMainWnd::OnSeatOk() {
  CControlUI* edit = Find("seatEdit");
  const std::string text = edit ? std::string(edit->GetText()) : "";
  if (text.empty()) return;
  const int seat = std::atoi(text.c_str());
  if (seat == 0) return;
  edit->SetText("");
  SetVisible("seatWnd", false);
  // Set here, not through Mt_UpdateSeatNo: a seat the student types is not
  // the console's until its version reply says so.
  SetSeatNo(seat);
  SendSeatCheck(seat);
}

void CMainWnd::SendSeatCheck(int32_t seat) {
  m_seatAsked = seat;
  SendCheckUpdate(m_session.macText, seat);
}

// A seat from the console (its version reply or its change of seat) or from
// the chooser's list: the current console's entries of the list keep it, so
// that choosing the console again brings this seat, not an older one.
void CMainWnd::OnSeatGiven(int32_t seat) {
  RecordConsoleSeat(m_session.consoleList, m_session.consoleIp, seat);
  SetSeatNo(seat);
}

void CMainWnd::SetSeatNo(int32_t seat) {
  m_session.seatNo = seat;
  SetText("seatNoLab", SeatNoText(seat));
  SetText("seatNoLab1", SeatNoText(seat));
  SaveHistoryIp();
}

// ---- notifications ------------------------------------------------------------------

void CMainWnd::QuitCheck() {
  if (m_session.exitPassword.empty()) {
    Close(1);
    return;
  }
  ShowMask();
  const int code = (new CQuitWnd1(m_pm.GetRoot(), m_session))->ShowModal();
  HideMask();
  if (code == 1) Close(1);
}

void CMainWnd::Notify(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const std::string name = msg.pSender->GetName();
  if (msg.sType == DUI_MSGTYPE_CLICK) {
    if (name == "login_submit")
      OnLogin();
    else if (name == "seat_okBtn")
      OnSeatOk();
    else if (name == "export_ans" || name == "export_ans2")
      ExportAnswers();
    else if (name == "confirm_meg")
      OnConfirmAccount();
    else if (name == "cancel_meg")
      OnCancelAccount();
    else if (name == "close")
      QuitCheck();
    else if (name == "selectIP_login" || name == "selectIP_wait")
      ::PostMessage(m_hWnd, kWmClient, Mt_UdpMultiIPs, 0);
  } else if (msg.sType == DUI_MSGTYPE_RETURN) {
    if (name == "seatEdit") {
      if (CControlUI* ok = Find("seat_okBtn")) ok->SetFocus();
      OnSeatOk();
    } else if (strcmp(msg.pSender->GetClass(), "EditUI") == 0)
      OnLogin();
  } else if (msg.sType == DUI_MSGTYPE_ITEMSELECT && name == "unameCb") {
    OnSelectAccount(msg.pSender->GetText());
  } else if (msg.sType == DUI_MSGTYPE_SETFOCUS) {
    if (name == "edit_username") SetVisible("unameLab", false);
    if (name == "edit_password") SetVisible("pwdLab", false);
  } else if (msg.sType == DUI_MSGTYPE_KILLFOCUS) {
    if (name == "edit_username") SetVisible("unameLab", msg.pSender->GetText().empty());
    if (name == "edit_password") SetVisible("pwdLab", msg.pSender->GetText().empty());
  }
}
