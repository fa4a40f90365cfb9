/*
 * Runs one exam's review, from the page's report of its exam to the teacher's closing of the
 * window. Page calls, login records, HTTP replies and finished downloads arrive as
 * WM_CONSULTWND_CB messages. The reported exam id has to be stored first, since the student list
 * request, the database writes and the online count all derive from it. The list reply supplies
 * the total and brings up the bar; logins and disconnects then update the shared ConsultState(),
 * the database and the button text. Ending or closing the review takes students offline in the
 * same state.
 */
#include "teacher/browser/cefconsultwnd.h"

#include <glog/logging.h>

#include <chrono>
#include <thread>

#include "base/curlmulti.h"
#include "platform/ui/native.h"
#include "platform/win/payload.h"
#include "platform/win/site.h"
#include "protocol/examstate.h"
#include "teacher/services/audiomanager.h"
#include "teacher/browser/cefhandler.h"
#include "teacher/browser/cefpage.h"
#include "teacher/browser/consultstate.h"
#include "teacher/database/database.h"
#include "teacher/network/examroomstate.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/browser/loginsituationwnd.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/windows/popwnd.h"
#include "teacher/replies/replyparse.h"
#include "teacher/network/response.h"
#include "teacher/foundation/tool.h"
#include "teacher/browser/v8jshandler.h"

// Reset for each new window and updated by OnMaximizedChanged, so that OpenLoginSituation can open
// its window in the same size state.
bool g_bConsultMaximized = false;

namespace {

// Top edge of the browser view inside the window, without and with the review bar; the difference
// of 56 pixels is the strip the bar occupies.
constexpr int kBarHiddenTop = 61;
constexpr int kBarShownTop = 117;

// Milliseconds of a steady clock, so a change of the system time cannot disturb click intervals.
// The cast keeps the low 32 bits, which wrap after about 49.7 days; callers may therefore only
// compare differences.
DWORD TickNow() {
  using namespace std::chrono;
  return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SendExamInfoToAll() { SendExamInfo({}, nullptr, false); }

}  // namespace

// The mode is stored before the window exists, because ReviewExamId and the handlers depend on it.
// A click tick of 0 means that close has not been clicked yet.
HWND CCefConsultWnd::CreateWnd(HWND parent, bool defaultOp) {
  m_bDefaultOp = defaultOp;
  m_lastClickTick = 0;
  return CBaseWnd::CreateWnd(parent);
}

// Everything that needs the exam asks here, so the two modes differ only in where the id is
// stored. The result is empty in page mode until requestStudentList has run, and in both modes
// once OnCloseClick has cleared the id.
std::string CCefConsultWnd::ReviewExamId() const { return m_bDefaultOp ? g_examIdStr.Get() : m_examId; }

int32_t CCefConsultWnd::ExamKey() const { return ExamIdOfText(ReviewExamId()); }

void CCefConsultWnd::OnInitWindow() {
  g_hConsultWnd = m_hWnd;
  consultHtl = m_pm.FindControl("consultHtl");
  setLoginBtn = m_pm.FindControl("setLoginBtn");
  consultEndBtn = m_pm.FindControl("consultEndBtn");
  loginSituationBtn = m_pm.FindControl("loginSituationBtn");
  // Drops students left from an earlier review, so the online count starts at 0. Clear keeps
  // loginExamName, but that name blocks nothing while no student is listed.
  ConsultState().Clear();
  m_consultLoginMap.Clear();
  InitBrowser(WM_CONSULTWND_CB, BuildPageUrl(kReviewPagePath), "查阅考试url：");
  m_studentCount = 0;
  g_bConsultMaximized = false;
}

void CCefConsultWnd::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_WINDOWINIT) {
    OnInitWindow();
    OpenLoadingOverlay();
    return;
  }
  if (msg.sType != DUI_MSGTYPE_CLICK || msg.pSender == nullptr) return;
  const std::string name = msg.pSender->GetName();
  if (name == "closeBtn") {
    OnCloseClick();
  } else if (name == "minBtn") {
    ::SendMessage(m_hWnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  } else if (name == "returnBtn") {
    RunPageFunction("previousPage();", "previousPage");
    g_examStatus = WireValue(ExamState::kReviewEnded);
  } else if (name == "setLoginBtn") {
    OnSetLoginClick();
  } else if (name == "loginSituationBtn") {
    OpenLoginSituation();
  } else if (name == "consultEndBtn") {
    OnConsultEndClick();
  } else {
    OnSharedClick(name);
  }
}

// The handler for a message with a payload receives a unique_ptr, so the object is freed on every
// return path. False marks a message or code that is not handled here.
bool CCefConsultWnd::OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg != WM_CONSULTWND_CB) return false;
  switch (wParam) {
    case CheckDataCb:
      requestStudentList(TakePayload<JsCheckDataRequest>(lParam));
      return true;
    case UpdateStudentListCb:
      onStudentList(TakePayload<CurlRequest>(lParam));
      return true;
    case ConsultStuLoginCb:
      onConsultStuLogin(TakePayload<StuLoginRecord>(lParam));
      return true;
    case CefLoadErrorCb:
      OnLoadError();
      return true;
    case StartPlayCb:
      onStartPlay(TakePayload<JsPlayRequest>(lParam));
      return true;
    case PlayEndCb:
      RunPageFunction("playEnd();", "playEnd");
      return true;
    case ConsultStuDisconnectCb:
      onConsultStuDisconnect(TakePayload<StuLoginRecord>(lParam));
      return true;
    case PageLoadEndCb:
      // A freshly loaded page has not reported an exam yet, so the bar stays hidden until a
      // student list arrives.
      updateConsultBar(false);
      return true;
    case CefLoadEndCb:
      OnLoadEnd(lParam);
      return true;
    case AudioDownloadedCb:
      onAudioDownloaded(TakePayload<AudioDownloadResult>(lParam));
      return true;
    default:
      return false;
  }
}

LRESULT CCefConsultWnd::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  g_hConsultWnd = 0;
  // Not modal: a page that fails while it is open closes this window under it.
  if (m_loginSituation != 0 && ::IsWindow(m_loginSituation)) ::DestroyWindow(m_loginSituation);
  // The IsWindow test above is needed because the teacher may have closed that window already,
  // leaving a stale handle here.
  m_loginSituation = 0;
  if (CCefHandler* handler = CCefHandler::GetInstance()) handler->CloseAllBrowsers(true);
  LOG(INFO) << "查阅结束";
  return CBaseWnd::OnDestroy(uMsg, wParam, lParam, bHandled);
}

// The height is what remains below the top of cefLy: a window from 0 to 1040 with cefLy at 61
// leaves 979 for the browser.
void CCefConsultWnd::MaximizedBrowserSize(const RECT& window, int* width, int* height) const {
  *width = window.right - window.left;
  *height = window.bottom - cefLy->GetPos().top - window.top;
}

void CCefConsultWnd::OnMaximizedChanged(bool maximized) { g_bConsultMaximized = maximized; }

void CCefConsultWnd::WriteStudent(const std::string& examId, const ConsultStudentData& student) {
  CDatabase::GetInstance()->UpdateConsultStudentRecord(examId, student);
}

void CCefConsultWnd::requestStudentList(std::unique_ptr<JsCheckDataRequest> request) {
  if (!request) return;
  const std::string id = std::to_string(request->examId);
  if (m_bDefaultOp) {
    g_examIdStr = id;
  } else {
    m_examId = id;
  }
  LOG(INFO) << "CCefConsultWnd::requestStudentList exam_id=" << id << ", g_examIdStr=" << g_examIdStr.Get()
            << ", m_bDefaultOp=" << (m_bDefaultOp ? 1 : 0);
  // Has to follow the assignment above, since ReviewExamId reads the id just stored. The flag
  // decides whether the reply is inserted into the database or only the saved rows are counted.
  m_bListSaved = CDatabase::GetInstance()->GetConsultRecord(ReviewExamId()).is_download != 0;
  sendStudentListRequest();
}

// Separate from requestStudentList so that a retry after a failed reply asks again for the same
// exam without another report from the page.
void CCefConsultWnd::sendStudentListRequest() {
  WebCall call;
  call.name = "getStudentList";
  call.Add("exam_id", ReviewExamId()).Add("uid", g_uidStr.Get()).Add("_token", g_tokenStr.Get());
  CCurlMulti::asyncCallMsg(call, m_hWnd, WM_CONSULTWND_CB, UpdateStudentListCb, 0);
}

void CCefConsultWnd::onStudentList(std::unique_ptr<CurlRequest> request) {
  if (!request) return;
  const std::string reply = request->response;
  // The reply text is copied out and the request freed before anything else, so it is not held
  // while the confirmation below waits for the teacher.
  request.reset();
  const std::string error = ParseResponseJson(reply);
  if (!error.empty()) {
    // Answer 1 sends the request again, and a further failure asks again; any other answer sends
    // the page back. The bar and the student count stay unchanged either way.
    if (ShowConfirm("获取数据失败，请确认重新获取还是取消返回上一页？") == 1) {
      sendStudentListRequest();
    } else {
      RunPageFunction("returnPrePage('0');", "returnPrePage");
    }
    return;
  }
  const ConsultExamInfo info = ParseExamInfoJson(reply);
  // Set whether or not the list was saved before; OnSetLoginClick later takes the exam's name from
  // here.
  g_examNameStr = info.title;
  g_paperNameStr = info.paper_title;
  CDatabase* db = CDatabase::GetInstance();
  // A count that cannot be read is taken from the list just received.
  std::optional<int32_t> savedCount;
  if (m_bListSaved)
    savedCount = TryRead("review list count", [&] { return db->GetConsultStudentCount(ReviewExamId()); });
  if (savedCount) {
    // The saved rows win over the reply: with 30 rows stored and 32 students received, the total
    // shown is 30.
    m_studentCount = *savedCount;
  } else {
    ConsultData record;
    record.exam_id = ExamKey();
    record.exam_name = info.title;
    record.paper_name = info.paper_title;
    record.is_download = 1;
    db->InsertConsultRecord(record);
    std::vector<ConsultStudentData> students;
    for (const ConsultStudent& s : ParseStudentListJson(reply)) {
      ConsultStudentData student;
      student.examId = ExamKey();
      student.uid = ExamIdOfText(s.uid);
      student.classId = ExamIdOfText(s.class_id);
      student.unameStr = s.uname;
      student.realNameStr = s.real_name;
      student.classNameStr = s.class_name;
      student.paperStr = info.paper_title;
      students.push_back(student);
    }
    m_studentCount = static_cast<int32_t>(students.size());
    db->InsertConsulStudentRecords(ReviewExamId(), students);
    // Set only after both inserts, so a later reply for this exam counts the stored rows instead
    // of inserting them again.
    m_bListSaved = true;
    LOG(INFO) << "查阅名单插入数据库成功！";
  }
  SetLoginSituationText();
  updateConsultBar(true);
}

void CCefConsultWnd::onConsultStuLogin(std::unique_ptr<StuLoginRecord> record) {
  if (!record) return;
  // The student is booked under the exam this window shows, as a login record is read only for its
  // uid and ip.
  const ConsultStudentData student = ConsultState().Login(ExamKey(), ExamIdOfText(record->uid), record->ip);
  WriteStudent(ReviewExamId(), student);
  SetLoginSituationText();
}

void CCefConsultWnd::onConsultStuDisconnect(std::unique_ptr<StuLoginRecord> record) {
  if (!record) return;
  if (auto student = ConsultState().Drop(ExamIdOfText(record->uid))) {
    // Written under the exam the student was online for, which need not be the one this window
    // shows now. A uid that is not online yields no record and writes nothing.
    WriteStudent(std::to_string(student->examId), *student);
  }
  SetLoginSituationText();
}

void CCefConsultWnd::SetLoginSituationText() {
  if (loginSituationBtn == nullptr) return;
  loginSituationBtn->SetText(LoginSituationText(ConsultState().OnlineCount(ExamKey()), m_studentCount));
}

// Checks the page's request, then hands it to the downloader; playing starts in onAudioDownloaded
// when the result message arrives.
void CCefConsultWnd::onStartPlay(std::unique_ptr<JsPlayRequest> request) {
  if (!request) return;
  const std::string url = request->url;
  const std::string name = AudioFileName(request->localName);
  request.reset();
  const std::string host = HostOfSite(SiteSetting("web_host", "api.vudaze.example"));
  // Both values come from the page: the name becomes part of a local path and the address is
  // fetched, so neither is used before this check. On refusal the page gets playEnd and does not
  // wait for a sound.
  if (name.empty() || !IsAllowedAudioUrl(url, host)) {
    LOG(ERROR) << "下载失败，url=" << PageUrlForLog(url) << " (not an audio address of the web service)";
    RunPageFunction("playEnd();", "playEnd");
    return;
  }
  const std::string folder = GetExeDir() + "/AudioDownload";
  if (!CreateDirs(folder)) {
    LOG(ERROR) << "创建文件失败，url=" << PageUrlForLog(url);
    return;
  }
  m_audio.Start(url, folder + "/" + name, m_hWnd, WM_CONSULTWND_CB, AudioDownloadedCb, kAudioDownloadSeconds);
}

void CCefConsultWnd::onAudioDownloaded(std::unique_ptr<AudioDownloadResult> result) {
  if (!result) return;
  if (!result->ok) {
    LOG(ERROR) << "下载失败，url=" << PageUrlForLog(result->url);
    // Nothing to play; the page still learns that playing is over.
    RunPageFunction("playEnd();", "playEnd");
    return;
  }
  AudioTask task;
  task.path = result->path;
  StartPlay(task);
}

// Shows or hides the bar, fits the browser below it and sets the three buttons. In a window 700
// high the browser gets 583 with the bar and 639 without.
void CCefConsultWnd::updateConsultBar(bool show) {
  if (consultHtl != nullptr) consultHtl->SetVisible(show);
  ::InvalidateRect(m_hWnd, nullptr, FALSE);
  PumpUntilPaint(m_hWnd);
  // Messages are handled while waiting for the paint, and one of them may destroy the window, so
  // the handle is tested before further use.
  if (!::IsWindow(m_hWnd)) return;
  RECT rc{};
  ::GetWindowRect(m_hWnd, &rc);
  CCefHandler* handler = CCefHandler::GetInstance();
  const int top = show ? kBarShownTop : kBarHiddenTop;
  if (handler != nullptr) handler->MoveBrowser(0, top, rc.right - rc.left, rc.bottom - rc.top - top);
  if (setLoginBtn == nullptr || loginSituationBtn == nullptr || consultEndBtn == nullptr) return;
  if (show) {
    // With students already online for this exam the login counts as open, so the buttons go
    // straight to that state. Otherwise they stay as they are, and showing the bar again does not
    // undo a login the teacher has opened.
    if (setLoginBtn->IsEnabled() && ConsultState().OnlineCount(ExamKey()) > 0) {
      setLoginBtn->SetEnabled(false);
      loginSituationBtn->SetEnabled(true);
      consultEndBtn->SetEnabled(true);
    }
  } else {
    // Back to the state before a login: only opening it is possible. This is also what enables the
    // button again after OnConsultEndClick has disabled all three.
    setLoginBtn->SetEnabled(true);
    loginSituationBtn->SetEnabled(false);
    consultEndBtn->SetEnabled(false);
  }
}

void CCefConsultWnd::OnCloseClick() {
  const DWORD now = TickNow();
  // A second click within 500 ms waits 600 ms first. The unsigned difference stays right across
  // the wrap: from 0xFFFFFF00 to 0x64 it is 356, which still counts as quick.
  if (m_lastClickTick != 0 && static_cast<DWORD>(now - m_lastClickTick) < 500) {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
  }
  // Read again instead of reusing now, so the next interval is measured from the end of the wait.
  m_lastClickTick = TickNow();
  EndPlay();
  // Every student offline, each under the exam the student was reviewing.
  for (const ConsultStudentData& student : ConsultState().CloseAll()) {
    WriteStudent(std::to_string(student.examId), student);
  }
  m_consultLoginMap.Clear();
  g_examStatus = WireValue(ExamState::kNone);
  SendExamInfoToAll();
  if (m_bDefaultOp) g_examIdStr = std::string();
  // Cleared only after the students are written; those writes use the exam id in each record, not
  // the window's.
  m_examId.clear();
  ::PostMessage(g_hLoadingWnd.load(), WM_LOADINGWND_CB, CloseLoadingCb, 0);
  Close(1);
}

void CCefConsultWnd::OnSetLoginClick() {
  ConsultReviewState& state = ConsultState();
  // Only one exam at a time may have reviewers. With a student online for exam 7, opening the
  // login for exam 9 is refused with a warning naming the exam opened last; if the only students
  // online belong to 9, it is allowed.
  if (state.loginExamName.empty() || !state.HasOtherExamReviewers(ExamKey())) {
    g_examStatus = WireValue(ExamState::kLoginAllowed);
    if (setLoginBtn != nullptr) setLoginBtn->SetEnabled(false);
    if (loginSituationBtn != nullptr) loginSituationBtn->SetEnabled(true);
    if (consultEndBtn != nullptr) consultEndBtn->SetEnabled(true);
    state.loginExamName = g_examNameStr.Get();
    SendExamInfoToAll();
    return;
  }
  (new CPopWnd(m_pm.GetRoot()))
      ->ShowWarning(("学生当前正在查阅考试：" + state.loginExamName + "，请先进入该场结束查阅").c_str());
}

// Leaves all three buttons disabled, so the review cannot be reopened until
// updateConsultBar(false) runs for a newly loaded page.
void CCefConsultWnd::OnConsultEndClick() {
  EndPlay();
  if (setLoginBtn != nullptr) setLoginBtn->SetEnabled(false);
  if (loginSituationBtn != nullptr) loginSituationBtn->SetEnabled(false);
  if (consultEndBtn != nullptr) consultEndBtn->SetEnabled(false);
  // Only a review of the console's own exam takes its students offline and announces the end; in
  // the other mode just the page is told.
  if (m_bDefaultOp) {
    for (const ConsultStudentData& student : ConsultState().EndExam(ExamKey())) {
      WriteStudent(ReviewExamId(), student);
    }
    g_examStatus = WireValue(ExamState::kReviewEnded);
    SendExamInfoToAll();
  }
  RunPageFunction("consultEnd();", "consultEnd");
}

void CCefConsultWnd::OpenLoginSituation() {
  auto* window = new CLoginSituationWnd();
  if (window->CreateWnd(m_hWnd) == 0) {
    // Without a window handle nothing else owns the object, so it is deleted here.
    delete window;
    return;
  }
  // Kept so that OnDestroy can take this window down together with the review.
  m_loginSituation = window->GetHWND();
  window->CenterWindow();
  window->ShowWindow(true, true);
  if (g_bConsultMaximized) ::SendMessage(window->GetHWND(), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
}
