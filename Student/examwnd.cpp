#include "Student/examwnd.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "Student/answerpackage.h"
#include "Student/answerpopwnd.h"
#include "Student/audio.h"
#include "Student/audiomanager.h"
#include "Student/cefbrowsereventhandler.h"
#include "Student/clientmsg.h"
#include "Student/daylog.h"
#include "Student/filechannel.h"
#include "Student/fileutil.h"
#include "Student/frontplacement.h"
#include "Student/handinnote.h"
#include "Student/keptlogin.h"
#include "Student/maskwnd.h"
#include "Student/mixer.h"
#include "Student/popwnd1.h"
#include "Student/pagecall.h"
#include "Student/scorefinishcall.h"
#include "Student/seatpaper.h"
#include "Student/sentanswers.h"
#include "Student/sessionstate.h"
#include "Student/socketclient.h"
#include "Student/unsavedanswers.h"
#include "Student/unsentanswers.h"
#include "Student/uploadlink.h"
#include "Student/uploadqueue.h"
#include "Student/windowheader.h"
#include "base/logpace.h"
#include "platform/win/payload.h"

namespace fs = std::filesystem;

CExamWnd* g_examWndInstance = nullptr;

std::string& SessionFolder() {
  static std::string folder;
  if (folder.empty()) folder = GetModuleDir();
  return folder;
}

std::function<UploadQueue&()> CExamWnd::uploads = TheUploadQueue;
// A package waiting in the queue counts: the queue is emptied after an
// immediate submit, which would lose it.
std::function<bool()> CExamWnd::uploadsRunning = [] { return uploads().Uploading() || uploads().PendingCount() > 0; };
std::atomic<int64_t> CExamWnd::scoreTimeoutMs{300000};
std::atomic<int64_t> CExamWnd::proxyReplyTimeoutMs{60000};
std::atomic<int64_t> CExamWnd::pageReturnTimeoutMs{60000};
std::function<bool(int32_t, const std::string&)> CExamWnd::sendRelayed = sendProxyReq;

namespace {

// The window's own timers.
constexpr UINT_PTR kScoreWaitTimer = 1;
constexpr UINT_PTR kProxyReplyTimer = 2;
constexpr UINT_PTR kPageReturnTimer = 3;

// The notice while the page loads, in the look of the line under the page:
// it tells of no fault.
constexpr const char* kPageLoadingText = "正在加载试题，请稍候...";
constexpr DWORD_COLOR kLoadingTextColor = 0xFF333333;
constexpr DWORD_COLOR kLoadingBkColor = 0xFFF7FAF9;
constexpr DWORD_COLOR kLoadingBorderColor = 0xFFD9DEE3;

struct CountdownKind {
  UINT tick;
  const char* logName;
  const char* endCall;
  const char* endName;
  bool waiting;  // "请准备", else "请作答"
  int skipKind;
};

// The packages the upload queue holds, waiting or sent: not to be taken
// from under it.
std::vector<std::string> QueuedPackagePaths() {
  std::vector<std::string> paths;
  for (const UpTask& task : CExamWnd::uploads().GetPending()) paths.push_back(task.path);
  for (const UpTask& task : CExamWnd::uploads().Uploaded()) paths.push_back(task.path);
  return paths;
}

// The end calls that skipKind names.
const char* SkipCall(int kind, const char** name) {
  switch (kind) {
    case 1:
      *name = "playAudioEnd";
      return "playAudioEnd();";
    case 3:
      *name = "waitTimeEnd";
      return "waitTimeEnd();";
    case 4:
      *name = "nextTimeEnd";
      return "nextTimeEnd();";
    default:
      *name = "countDownEnd";
      return "countDownEnd();";
  }
}

}  // namespace

std::string RecordingPath(const std::string& answerDir, const std::string& modelId, const std::string& secondPart) {
  return answerDir + "/" + modelId + "/" + modelId + "_" + secondPart + ".wav";
}

std::string ExamPagePath(const std::string& exeDir, const std::string& examId, const std::string& modeType,
                         std::string* contentId, bool training) {
  std::string folder = ExamFolderOf(exeDir, examId);
  if (modeType == "41") {
    if (!contentId->empty() && *contentId != "0") {
      folder += "/" + examId + "_" + *contentId;
    } else if (const std::vector<std::string> papers = PaperFolders(folder); papers.size() == 1) {
      // The package names its one paper's folder <examId>_<contentId>. Of
      // several, none is taken: the first would be another seat's.
      const size_t underscore = papers.front().find('_');
      if (underscore != std::string::npos) *contentId = papers.front().substr(underscore + 1);
    }
  }
  return folder + (training ? "/train.html" : "/index.html");
}

CExamWnd::CExamWnd(StudentSession& session)
    : session_(session), recorder_(std::make_unique<CAudio>()), mixer_(std::make_unique<CMixer>()) {
  if (session_.contentIdText.empty()) session_.contentIdText = "0";
  g_examWndInstance = this;
  pagePath_ = ExamPagePath(SessionFolder(), session_.examIdText, session_.modeTypeText, &session_.contentIdText,
                           session_.isTrainMode == 1);
  LogInfo("html path:" + pagePath_);
  answerDir_ = AnswerDirFor(SessionFolder(), session_.examIdText, session_.uidText);
  CreateDirPath(answerDir_);
  // Packing takes the whole item folder: nothing an earlier opening left
  // there (a recording above all) may go out with this window's answers.
  // This session's packages stay, and so do packages never sent: this
  // session's are sent now, an earlier session's wait for an export.
  ClearAnswerFolder(answerDir_, session_.examIdText.empty() ? "0" : session_.examIdText, session_.examNoText,
                    QueuedPackagePaths());
  QueueSavedAnswers();
  TheUnsavedAnswers().Begin(UnsavedSession());
  // A training window is a new attempt: what an earlier one missed is not
  // owed by this one.
  if (session_.isTrainMode == 1) TheUnsavedAnswers().Forget();
  // In a formal exam an item handed on in this session stays final in every
  // window of it: one opened by the reload button, or in a client started
  // again, learns what went before from the session's packages on disk, so
  // that its page neither sends an item twice nor replaces the first answer.
  if (session_.isTrainMode == 0) {
    sentItems_ = PackagedItems(answerDir_, PackagePrefix());
    finalItems_ = sentItems_;
    if (!finalItems_.empty()) LogInfo("本场已发送的题目：" + std::to_string(finalItems_.size()) + "道，不再发送");
  }
}

CExamWnd::~CExamWnd() {
  timing_.Stop();
  WaitForSaves();
  g_examWndInstance = nullptr;
}

void CExamWnd::WaitForSaves() {
  for (std::thread& save : saves_) {
    if (save.joinable()) save.join();
  }
  saves_.clear();
}

UINT CExamWnd::Run(CPaintManagerUI& owner, StudentSession& session) {
  auto* wnd = new CExamWnd(session);
  HWND parent = OwnerWindowOf(owner.GetRoot());
  if (!wnd->Create(parent, "考试机", WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0)) {
    delete wnd;
    return 1;
  }
  PlaceInFront(*wnd);
  return wnd->ShowModal();
}

int CExamWnd::TextLevel() const { return g_textLevel; }

void CExamWnd::OnFinalMessage(HWND hWnd) {
  WindowImplBase::OnFinalMessage(hWnd);
  delete this;
}

void CExamWnd::OnWindowInit() {
  g_hExamWnd = m_hWnd;
  CAudio::RegisterFailureWindow(m_hWnd);
  // The main window normally runs it already; a second start does nothing.
  CAudioManager::StartTaskThread();
  if (CControlUI* logo = m_pm.FindControl("logoHl")) logo->SetVisible(true);
  if (CControlUI* refresh = m_pm.FindControl("refreshHtml")) refresh->SetVisible(g_useLocalPackage.load());
  statusPanel_.Init(&m_pm, mixer_.get());
  statusPanel_.EnableTextSizeButtons(true);
  if (CControlUI* next = m_pm.FindControl("nextBtn")) next->SetText("下一题");
  if (CControlUI* finish = m_pm.FindControl("finishBtn")) finish->SetText("交卷");
  if (auto* graph = dynamic_cast<CWaveGraphUI*>(m_pm.FindControl("waveLab"))) graph->SetDisplay(&waveDisplay_);
  FillHeader(m_pm, session_);
  if (CControlUI* notice = m_pm.FindControl("pageNotice")) {
    if (auto* label = dynamic_cast<CLabelUI*>(notice)) noticeTextColor_ = label->GetTextColor();
    noticeBkColor_ = notice->GetBkColor();
    noticeBorderColor_ = notice->GetBorderColor();
  }
  // Shown before the first paint: the page is made below it.
  ShowLoadingNotice();
  PumpUntilPaint(m_hWnd);
  if (!::IsWindow(m_hWnd)) return;
  browser_ = std::make_unique<CCefBrowserEventHandler>(m_hWnd);
  browser_->SetPageGoneNotice(m_hWnd, kWmPageGone);
  browser_->SetPageAnsweredNotice(m_hWnd, kWmPageAnswered);
  // A page process still starting is given as long as a page loaded again
  // is given to come back: ending it sooner would only start another just
  // as slow, and count as a death of the page.
  browser_->SetStartBound(static_cast<int>(std::clamp<int64_t>(pageReturnTimeoutMs.load(), 1, 3600000)));
  CControlUI* body = m_pm.FindControl("body");
  const RECT at = body != nullptr ? body->GetPos() : RECT{0, 0, 0, 0};
  browser_->CreateBrowser(m_hWnd, at, "file://" + pagePath_);
  SendStuProgress("");
  // Posted from the upload worker: the window reads the queue itself.
  uploads().SetOnChange([window = m_hWnd] { ::PostMessage(window, kWmUploadsChanged, 0, 0); });
}

void CExamWnd::Notify(TNotifyUI& msg) {
  statusPanel_.BeforeNotify(msg);
  if (msg.sType == DUI_MSGTYPE_WINDOWINIT)
    OnWindowInit();
  else if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender != nullptr)
    OnClick(msg.pSender->GetName());
  WindowImplBase::Notify(msg);
}

void CExamWnd::OnClick(const std::string& name) {
  if (name == "stopPlayBtn") {
    StopPlayback();
    ResetStatus();
    RunPageCall("playAnsAudioEnd();", "playAnsAudioEnd");
  } else if (name == "skipBtn") {
    OnSkip();
  } else if (name == "nextBtn") {
    RunPageCall("nextTimeEnd();", "nextTimeEnd");
  } else if (name == "finishBtn") {
    RunPageCall("clickFinishExam();", "clickFinishExam");
  } else if (name == "setBigBtn" || name == "setSmallBtn") {
    SetCefTextSize();
  } else if (name == "stopRecordBtn") {
    ConfirmStopRecord();
  } else if (name == "refreshHtml") {
    StopPlayback();
    CloseWith(6, false);
  }
}

// The process behind the page ended (it crashed): the page is dead and would
// never go on. What it had started here stops, and the page loads again in
// this window and starts over, as after any load (closing with 6 would leave
// the student of a formal exam waiting for a start the console sends once).
// The answers handed on so far stay queued or sent; in a formal exam they are
// final. Once the student has handed in, nothing starts again: the window
// stays handed in until the exam ends, or, in training, until the round's
// result is shown and the round ends. A page that keeps dying is given up.
void CExamWnd::OnPageGone() {
  ++pageDeathsInAll_;
  // What shows the round's result in place of a training page is no page:
  // nothing of it is to forget, the round's question least of all.
  if (roundWithoutPage_) {
    LogError("训练结果页面进程已结束");
    return;
  }
  ForgetPage();
  if (pageNoticeShown_) {
    LogError("考试页面进程已结束，页面已不再加载");
    return;
  }
  if (handedIn_ && session_.isTrainMode == 1) {
    FinishRoundWithoutPage();
    return;
  }
  if (handedIn_) {
    LogError("考试页面进程已结束，已交卷，不再加载考试页面");
    ShowPageNotice("已交卷，请等待考试结束。");
    return;
  }
  if (++pageDeaths_ > kMaxPageReloads) {
    LogError("考试页面进程多次结束，不再加载考试页面");
    OfferRefresh("考试页面多次异常退出，请点击“刷新页面”。");
    return;
  }
  LogError("考试页面进程已结束，重新加载考试页面（第" + std::to_string(pageDeaths_) + "次）");
  if (session_.isTrainMode == 1) {
    reloadedAfterDeath_ = true;
  } else {
    finalItems_ = sentItems_;
  }
  ShowLoadingNotice();
  pageProcessAnswered_ = false;
  pageLoading_ = true;
  pageReturnOverdue_ = false;
  if (browser_) browser_->Reload();
  ::SetTimer(m_hWnd, kPageReturnTimer, static_cast<UINT>(std::clamp<int64_t>(pageReturnTimeoutMs.load(), 1, 3600000)));
}

// The page loaded again after its death has not come back (no process of
// it answered, its load ended without the page telling its start): the
// student is not left before an empty window for the rest of the exam.
// A page whose new process answered and whose load goes on is still coming
// back: on a busy machine its process alone may take most of the bound to
// start. It is given up only if its load ends without its start.
void CExamWnd::OnPageNotBack() {
  ::KillTimer(m_hWnd, kPageReturnTimer);
  pageReturnOverdue_ = false;
  if (pageNoticeShown_) return;
  if (handedIn_) {
    // Nothing is waited for after the hand-in: its loading notice does not
    // stay over the handed-in window for the rest of the exam.
    if (loadingNoticeShown_) HidePageNotice();
    return;
  }
  if (pageProcessAnswered_ && pageLoading_) {
    LogInfo("考试页面进程已响应，页面仍在加载，等待加载结束");
    pageReturnOverdue_ = true;
    return;
  }
  LogError("考试页面进程结束后未能重新加载，不再等待");
  ForgetPage();
  OfferRefresh("考试页面未能重新加载，请点击“刷新页面”。");
}

void CExamWnd::OnPageLoading(bool loading) {
  pageLoading_ = loading;
  if (loading) return;
  // Ended, loaded or failed: either way the page shows what it has.
  HideLoadingNotice();
  // A page tells its start from its load, so before the load's end is
  // heard: one overdue that has not told it by now is not coming back.
  if (pageReturnOverdue_) OnPageNotBack();
}

void CExamWnd::OfferRefresh(const std::string& text) {
  ::KillTimer(m_hWnd, kPageReturnTimer);
  if (CControlUI* refresh = m_pm.FindControl("refreshHtml")) refresh->SetVisible(true);
  ShowPageNotice(text);
}

void CExamWnd::ForgetPage() {
  ++pageGeneration_;
  // The box's own loop ends; Ask sees the page changed and answers nothing.
  if (openBox_ != nullptr) openBox_->Close(2);
  if (bRecording_) StopRecord(false);
  StopPlayback();
  modelInfo_.reset();
  recordFailed_ = false;
  ResetStatus();
  if (proxyRequests_.Waiting() > 0) {
    LogInfo("页面已更换，其未答复的代理请求作废: " + std::to_string(proxyRequests_.Waiting()));
  }
  proxyRequests_ = ProxyRequests();
  ArmProxyTimer();
}

// Training: the page died after its hand-in, and a page loaded again would
// start a new run. The round is not lost with it: the window shows the
// round's result in the page's place once it is there, then asks, as at the
// end of any round, whether to train again.
void CExamWnd::FinishRoundWithoutPage() {
  LogError("训练页面进程已结束，已交卷，本轮结果由窗口显示");
  roundWithoutPage_ = true;
  if (roundResult_.empty()) {
    ShowPageNotice("已交卷，正在等待本轮训练的评分结果。");
    return;
  }
  ShowRoundResult();
}

void CExamWnd::ShowRoundResult() {
  ShowPageNotice(roundResult_);
  ::PostMessage(m_hWnd, kWmTrainRoundEnd, 0, 0);
}

// Training: the round's result in words, kept for a page that dies before
// the student has seen it; the first after the hand-in counts.
void CExamWnd::NoteRoundResult(bool success, const std::string& failure) {
  if (session_.isTrainMode != 1 || !handedIn_ || !roundResult_.empty()) return;
  roundResult_ = success ? "已交卷，本轮训练评分完成。" : "已交卷，本轮训练评分失败：" + failure;
  if (roundWithoutPage_) ShowRoundResult();
}

// The notice is the window's own, above the page: a page whose process
// hangs would never show a text loaded into it. The page itself is emptied,
// so that nothing of it is left to act on.
void CExamWnd::ShowPageNotice(const std::string& text) {
  pageNoticeShown_ = true;
  loadingNoticeShown_ = false;
  if (CControlUI* notice = m_pm.FindControl("pageNotice")) {
    if (auto* label = dynamic_cast<CLabelUI*>(notice)) label->SetTextColor(noticeTextColor_);
    notice->SetBkColor(noticeBkColor_);
    notice->SetBorderColor(noticeBorderColor_);
    notice->SetText(text);
    notice->SetVisible(true);
  }
  FitPageToBody();
  if (browser_) browser_->ShowText("");
}

void CExamWnd::HidePageNotice() {
  pageNoticeShown_ = false;
  loadingNoticeShown_ = false;
  if (CControlUI* notice = m_pm.FindControl("pageNotice")) notice->SetVisible(false);
  FitPageToBody();
}

// A notice of a page that went stays: no load of the window's own text ends
// it.
void CExamWnd::ShowLoadingNotice() {
  if (pageNoticeShown_) return;
  CControlUI* notice = m_pm.FindControl("pageNotice");
  if (notice == nullptr) return;
  loadingNoticeShown_ = true;
  if (auto* label = dynamic_cast<CLabelUI*>(notice)) label->SetTextColor(kLoadingTextColor);
  notice->SetBkColor(kLoadingBkColor);
  notice->SetBorderColor(kLoadingBorderColor);
  notice->SetText(kPageLoadingText);
  notice->SetVisible(true);
  FitPageToBody();
}

void CExamWnd::HideLoadingNotice() {
  if (!loadingNoticeShown_) return;
  loadingNoticeShown_ = false;
  if (CControlUI* notice = m_pm.FindControl("pageNotice")) notice->SetVisible(false);
  FitPageToBody();
}

LRESULT CExamWnd::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  modelInfo_.reset();
  StopRecord(false);
  StopPlayback();
  CAudio::UnregisterFailureWindow(m_hWnd);
  uploads().SetOnChange(nullptr);
  if (browser_) browser_->CloseAllBrowsers();
  g_hExamWnd = 0;
  return WindowImplBase::OnDestroy(uMsg, wParam, lParam, bHandled);
}

LRESULT CExamWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) return 0;
  if (uMsg == WM_MOUSEMOVE) statusPanel_.OnMouseMove(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
  if (uMsg == MM_WIM_DATA) OnRecordedData(lParam);
  if (HandlePageMessage(uMsg, wParam, lParam) || HandleSessionMessage(uMsg, wParam, lParam)) return 0;
  const LRESULT result = WindowImplBase::HandleMessage(uMsg, wParam, lParam);
  if (uMsg == WM_SIZE && wParam != SIZE_MINIMIZED) FitPageToBody();
  return result;
}

// The page is made at the body's place at the window's first paint, after
// the main window placed it; a window placed or resized again later (by the
// main window or the window manager) takes its page along to the body's new
// place.
void CExamWnd::FitPageToBody() {
  CControlUI* body = m_pm.FindControl("body");
  if (!browser_ || body == nullptr || !::IsWindow(m_hWnd)) return;
  m_pm.UpdateLayout();
  browser_->MoveBrowsersOf(m_hWnd, body->GetPos());
}

bool CExamWnd::HandlePageMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  const auto seconds = static_cast<int32_t>(wParam);
  switch (uMsg) {
    case kWmReadyTime:
      StartCountdown(Countdown::Ready, seconds);
      return true;
    case kWmWaitTime:
      StartCountdown(Countdown::Wait, seconds);
      return true;
    case kWmNextTime:
      StartCountdown(Countdown::Next, seconds);
      return true;
    case kWmAnswerTime:
      StartCountdown(Countdown::Answer, seconds);
      return true;
    case kWmReadyTick:
      OnCountdownTick(Countdown::Ready, seconds, static_cast<int32_t>(lParam));
      return true;
    case kWmWaitTick:
      OnCountdownTick(Countdown::Wait, seconds, static_cast<int32_t>(lParam));
      return true;
    case kWmNextTick:
      OnCountdownTick(Countdown::Next, seconds, static_cast<int32_t>(lParam));
      return true;
    case kWmAnswerTick:
      OnCountdownTick(Countdown::Answer, seconds, static_cast<int32_t>(lParam));
      return true;
    case kWmTestRecord:
      OnTestRecordRequest(TakePayload<TestRecordRequest>(lParam), wParam != 0);
      return true;
    case kWmAnsModelSubmit:
      OnAnsModelSubmit(TakePayload<PageTexts>(lParam), false);
      return true;
    case kWmAnsModelSubmitEx:
      OnAnsModelSubmit(TakePayload<PageTexts>(lParam), true);
      return true;
    case kWmSetCurIndex:
      if (auto label = TakePayload<std::string>(lParam)) OnSetCurIndex(*label);
      return true;
    case kWmShowNextPageBtn:
      ShowOnlyActionButton("nextBtn");
      return true;
    case kWmShowFinishExamBtn:
      ShowOnlyActionButton("finishBtn");
      return true;
    case kWmPlayAudio:
      if (auto req = TakePayload<PlayMediaRequest>(lParam)) PlayMedia(*req);
      return true;
    case kWmPlayAnsAudio:
      if (auto req = TakePayload<PlayMediaRequest>(lParam)) PlayAnswerAudio(*req);
      return true;
    case kWmLoadEnd:
      OnPageLoaded();
      return true;
    case kWmPlayRecordAudio:
      TakePayload<PageTexts>(lParam);
      return true;
    case kWmPlayTick:
      OnPlayTick(seconds, static_cast<int32_t>(lParam));
      return true;
    case kWmPlayPauseTick:
      OnPlayPauseTick(static_cast<int32_t>(lParam));
      return true;
    case kWmStartPromptTick:
      OnStartPromptTick(seconds, static_cast<int32_t>(lParam));
      return true;
    case kWmRecordTick:
      OnRecordTick(seconds, static_cast<int32_t>(lParam));
      return true;
    case kWmStopPromptTick:
      OnStopPromptTick(seconds, static_cast<int32_t>(lParam));
      return true;
    case kWmProxyRequest:
      OnProxyRequest(TakePayload<PageTexts>(lParam));
      return true;
    case kWmExamSubmit:
      ConfirmSubmit(wParam != 0);
      return true;
    case kWmTrainAgain:
      OnTrainAgain();
      return true;
    case kWmRunPageCall:
      if (auto code = TakePayload<std::string>(lParam)) RunPageCall(*code, "");
      return true;
    default:
      return false;
  }
}

bool CExamWnd::HandleSessionMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case kWmProxyReply:
      OnProxyReply(TakePayload<ProxyReply>(lParam));
      return true;
    case kWmScoreTimeout:
      OnScoreTimeout();
      return true;
    case kWmStartScoreWait:
      StartScoreTimeout();
      return true;
    case WM_TIMER:
      if (wParam == kProxyReplyTimer) {
        OnProxyTimer();
        return true;
      }
      if (wParam == kPageReturnTimer) {
        OnPageNotBack();
        return true;
      }
      if (wParam != kScoreWaitTimer) return false;
      OnScoreWaitTimer();
      return true;
    case kWmScoreFinished:
      NotifyH5EvaluteFinish(lParam != 0, static_cast<int32_t>(wParam));
      return true;
    case kWmTrainRoundEnd:
      OnTrainRoundEnd();
      return true;
    case kWmNoRecordDevice:
      Tell("当前未检测到录音设备，请检查话筒是否异常。");
      return true;
    case kWmLoggedOut:
      StopPlayback();
      CloseWith(4, true);
      return true;
    case kWmClientExit:
      StopPlayback();
      CloseWith(8, true);
      return true;
    case kWmExamEnded:
      StopPlayback();
      CloseWith(5, false);
      return true;
    case kWmCloseNow:
      CloseNow();
      return true;
    case kWmPageGone:
      OnPageGone();
      return true;
    case kWmAnswerNotSaved:
      OnAnswerNotSaved(wParam, TakePayload<std::string>(lParam));
      return true;
    case kWmUploadsChanged:
      ShowHandInNote();
      return true;
    case kWmBrowserLoading:
      OnPageLoading(lParam != 0);
      return true;
    case kWmPageAnswered:
      pageProcessAnswered_ = true;
      return true;
    case kWmBrowserCreated:
      return true;
    default:
      return false;
  }
}

void CExamWnd::CloseWith(UINT code, bool clearUploads) {
  if (clearUploads) uploads().Clear();
  // From now on the main window's orders go to it, not to a window that is
  // going: one posted here after the close would be lost with the window.
  if (g_hExamWnd.load() == m_hWnd) g_hExamWnd = 0;
  // Orders posted before this one is carried out still count: the program's
  // close (8) outranks the others, which keep the first code.
  const bool first = closeCode_ == 0;
  if (first || code == 8) closeCode_ = code;
  // Every box over the window goes, whoever opened it: the window's own
  // modal loop, and the main window's next step, wait under a box's loop
  // until it ends.
  CWindowWnd::CloseModalsOwnedBy(m_hWnd, 2);
  if (first) ::PostMessage(m_hWnd, kWmCloseNow, 0, 0);
}

// A box still open (or opened meanwhile) is closed first; the window closes
// once no box is left over it.
void CExamWnd::CloseNow() {
  if (CWindowWnd::CloseModalsOwnedBy(m_hWnd, 2) == 0) {
    Close(closeCode_);
    return;
  }
  ::PostMessage(m_hWnd, kWmCloseNow, 0, 0);
}

void CExamWnd::Tell(const std::string& text) {
  if (closeCode_ != 0) {
    LogInfo("窗口正在关闭，不再显示提示: " + text);
    return;
  }
  ShowMaskedPop(m_pm, text);
}

int CExamWnd::Ask(const std::string& question) {
  if (closeCode_ != 0) return 0;
  const int generation = pageGeneration_;
  CMaskWnd* mask = ShowMaskWnd(m_pm);
  openBox_ = new CAnswerPopWnd(mask != nullptr ? mask->GetOwnerControl() : m_pm.GetRoot());
  // The box deletes itself as its window goes, which ends its question.
  const int answer = openBox_->ShowModal(question);
  openBox_ = nullptr;
  if (mask != nullptr) mask->Close(1);
  // The page that asked died meanwhile: its question went with it.
  if (generation != pageGeneration_) return 0;
  return closeCode_ == 0 ? answer : 0;
}

void CExamWnd::RunPageCall(const std::string& code, const std::string& logName) {
  if (!browser_ || !browser_->HasBrowser()) return;
  browser_->ExecuteJavaScript(code);
  if (!logName.empty()) LogInfo("ExecuteJavaScript: " + logName);
}

// ---- countdowns ------------------------------------------------------------

namespace {

const CountdownKind& KindOf(int kind) {
  static const CountdownKind kinds[] = {
      {kWmReadyTick, "OnReadyTime", "countDownEnd();", "countDownEnd", true, 2},
      {kWmWaitTick, "OnWaitTime", "waitTimeEnd();", "waitTimeEnd", true, 3},
      {kWmNextTick, "OnNextTime", "nextTimeEnd();", "nextTimeEnd", false, 4},
      {kWmAnswerTick, "OnAnswerTime", "countDownEnd();", "countDownEnd", false, 0},
  };
  return kinds[kind];
}

}  // namespace

void CExamWnd::StartCountdown(Countdown kind, int32_t seconds) {
  const CountdownKind& k = KindOf(static_cast<int>(kind));
  const int64_t durationMs = static_cast<int64_t>(seconds) * 1000;
  // A new countdown replaces the timing task that ran (an earlier countdown,
  // or the end of a playback, whose ticks are dropped); the sound plays on.
  timing_.Stop();
  playing_ = false;
  // The skip button offered for what ran before would end the wrong thing:
  // the first tick of this countdown offers it again for this one.
  if (CControlUI* skip = m_pm.FindControl("skipBtn")) skip->SetVisible(false);
  activeTick_ = k.tick;
  timing_.Run(m_hWnd, k.tick, durationMs, 1000);
  LogInfo(std::string("func[CExamWnd::") + k.logName + "] endTime[" + std::to_string(durationMs) + "] spanTime[1000]");
  ShowStatus(k.waiting ? "请准备" : "请作答", 0, seconds);
}

void CExamWnd::OnCountdownTick(Countdown kind, int32_t secondsLeft, int32_t percent) {
  const CountdownKind& k = KindOf(static_cast<int>(kind));
  if (activeTick_ != k.tick) return;  // a tick of a countdown that was replaced or skipped
  ShowStatus(k.waiting ? "请准备" : "请作答", percent, secondsLeft);
  if (session_.isTrainMode == 1 && !IsVisible("skipBtn")) {
    ShowOnlyActionButton("skipBtn");
    skipKind_ = k.skipKind;
  }
  if (percent >= 100) {
    activeTick_ = 0;
    RunPageCall(k.endCall, k.endName);
  }
}

void CExamWnd::OnSkip() {
  StopPlayback();
  timing_.Stop();
  activeTick_ = 0;
  ResetStatus();
  const char* name = nullptr;
  const char* call = SkipCall(skipKind_, &name);
  RunPageCall(call, name);
}

// The status panel has already moved the level and its buttons.
void CExamWnd::SetCefTextSize() {
  LogInfo("func[CExamWnd::SetCefTextSize] intTextLv[" + std::to_string(g_textLevel) + "]");
  RunPageCall("setTextSize(" + std::to_string(g_textLevel) + ");", "");
}

// ---- status bar ------------------------------------------------------------

// "请准备" is the waiting display, any other title the playing one.
void CExamWnd::ShowStatus(const std::string& title, int32_t percent, int32_t secondsLeft) {
  if (title == "请准备") {
    statusPanel_.ShowWaiting(percent, secondsLeft);
  } else {
    statusPanel_.ShowPlaying(percent, secondsLeft, title, 2);
  }
}

void CExamWnd::ResetStatus() { statusPanel_.ShowPlaying(0, 0, "", 0); }

void CExamWnd::ShowOnlyActionButton(const char* name) { statusPanel_.ShowActionButton(name); }

bool CExamWnd::IsVisible(const char* name) {
  CControlUI* c = m_pm.FindControl(name);
  return c != nullptr && c->IsVisible();
}

// ---- the session -----------------------------------------------------------

void CExamWnd::OnPageLoaded() {
  ::KillTimer(m_hWnd, kPageReturnTimer);
  pageReturnOverdue_ = false;
  HideLoadingNotice();
  RunPageCall("examStart('0'); ", "examStart");
}

void CExamWnd::OnSetCurIndex(const std::string& label) {
  SetExamProgress(label);
  LogInfo("g_examProgress: " + label);
  SendStuProgress(label);
  if (session_.isTrainMode == 1) {
    StopRecord(false);
    StopPlayback();
    ResetStatus();
  }
}

void CExamWnd::OnAnsModelSubmit(std::unique_ptr<PageTexts> texts, bool refuseEmpty) {
  if (!texts) return;
  if (session_.isTrainMode == 1 && (!session_.isStartExam || ExamProgress() == "指导语" || session_.progressType < 3))
    return;
  if (texts->first == "-1") {
    ::PostMessage(g_hExamWnd.load(), kWmTrainRoundEnd, 0, 0);
    return;
  }
  if (refuseEmpty && texts->first.empty()) {
    Tell("题目ID为空!");
    return;
  }
  if (session_.isTrainMode == 0 && finalItems_.count(texts->first) > 0) {
    LogInfo("该题答案本场已发送，不再发送->" + texts->first);
    return;
  }
  if (session_.isTrainMode == 0) sentItems_.insert(texts->first);
  pageDeaths_ = 0;
  SaveAnswerPackage(texts->first, texts->second16);
}

void CExamWnd::OnTestRecordRequest(std::unique_ptr<TestRecordRequest> request, bool reRecord) {
  if (!request) return;
  modelInfo_ = std::move(request);
  reRecord_ = reRecord;
  if (!reRecord) {
    StartRecordPrompt();
    return;
  }
  const int answer = Ask("之前的录音将被清除，确定要重新录音？");
  if (answer == 0) return;
  if (answer == 1) {
    StartRecordPrompt();
    return;
  }
  // The page keeps the earlier recording.
  const std::string name = modelInfo_->modelId + "_" + modelInfo_->secondPart;
  modelInfo_.reset();
  RunPageCall(TestRecordEndBackCall(name), "testRecordEndBack");
}

void CExamWnd::ConfirmSubmit(bool withoutAsking) {
  if (withoutAsking) {
    OnSubmitDone();
    return;
  }
  const int answer = Ask("仍有题目尚未完成，确定要交卷？");
  if (answer == 1) OnSubmitDone();
}

void CExamWnd::OnSubmitDone() {
  handedIn_ = true;
  StopRecord(false);
  StopPlayback();
  ResetStatus();
  // The answers the page gave before its submit are queued (or have failed)
  // before the student hears how his hand-in went and the console hears of
  // it.
  WaitForSaves();
  const int unsaved = TheUnsavedAnswers().Count();
  if (unsaved == 0) RunPageCall("submitSuccess();", "");
  NoteHandIn(session_);
  // A result that came before this submit is not its result.
  g_scoreArrived = false;
  roundResult_.clear();
  if (!uploadsRunning()) {
    // Ahead of the hand-in, so that the console never shows it complete.
    ReportUnsavedAnswersOfHandIn();
    const uint64_t readTicket = SendHandIn(false);
    uploads().Clear();
    // Owed until the console shows that it read it, whatever comes next
    // (the collect, the end, a reconnection).
    uploads().AwaitHandInRead(readTicket);
  } else {
    StartScoreTimeout();
    uploads().SetSubmitPending();
  }
  if (unsaved > 0) {
    // Not "submitted": what the student gave was not all written.
    LogError("交卷未完成，未能保存的答案：" + std::to_string(unsaved) + "道");
    ShowPageNotice("有" + std::to_string(unsaved) + "道题的答案未能保存到本机，交卷未完成，请立即举手告知监考老师。");
  }
  ShowHandInNote();
}

// The page says "submitted" at the hand-in, whatever became of the answers'
// packages: the window says under it whether they still go, have all
// reached the console, or some did not and the teacher must be told, until
// the window closes or a new training round starts.
void CExamWnd::ShowHandInNote() {
  auto* label = dynamic_cast<CLabelUI*>(m_pm.FindControl("handInLab"));
  if (label == nullptr) return;
  UploadQueue& queue = uploads();
  const std::optional<HandInNote> note =
      handedIn_ ? NoteAfterHandIn(queue.PendingCount(), queue.SetAsideCount(), TheUnsavedAnswers().Count())
                : std::nullopt;
  if (note && note->text != label->GetText()) {
    LogInfo("交卷后答案上传状态: " + note->text);
    label->SetText(note->text);
    label->SetTextColor(note->textColor);
  }
  if (label->IsVisible() == note.has_value()) return;
  label->SetVisible(note.has_value());
  FitPageToBody();
}

// A timer of this window: a window opened later gets nothing, and the wait
// ends with the window. A new submit starts the wait again.
void CExamWnd::StartScoreTimeout() { ::SetTimer(m_hWnd, kScoreWaitTimer, static_cast<UINT>(scoreTimeoutMs.load())); }

void CExamWnd::OnScoreWaitTimer() {
  ::KillTimer(m_hWnd, kScoreWaitTimer);
  if (!g_scoreArrived) ::PostMessage(m_hWnd, kWmScoreTimeout, 0, 0);
}

void CExamWnd::OnScoreTimeout() {
  // A result may have come while the time-out was on its way.
  if (g_scoreArrived) {
    LogInfo("[WM_ANSWER_TIMEOUT] a result arrived meanwhile");
    return;
  }
  LogInfo("[WM_ANSWER_TIMEOUT] [bSuccess=1]");
  RunPageCall(kScoreFailedCall, "");
  NoteRoundResult(false, kScoreFailedText);
}

void CExamWnd::NotifyH5EvaluteFinish(bool success, int32_t contentId) {
  LogInfo("func[CExamWnd::NotifyH5EvaluteFinish] [bSuccess=" + std::to_string(success ? 1 : 0) + "nContentID" +
          std::to_string(contentId) + "]");
  const std::string text = success ? "" : ScoreText();
  const std::string call = ScoreFinishCall(success, text);
  ClearScoreText();
  RunPageCall(call, "");
  NoteRoundResult(success, text.empty() ? kScoreFailedText : text);
}

void CExamWnd::OnTrainRoundEnd() {
  if (session_.isTrainMode == 0) {
    CloseWith(1, false);
    return;
  }
  // Without a page the question says the round's result too: the mask
  // under the question hides the body.
  const int answer = Ask(roundWithoutPage_ ? roundResult_ + "\n是否重新训练？" : "是否重新训练？");
  if (answer == 0) return;
  if (answer != 1) {
    HandInDeclinedRound();
    CloseWith(1, false);
    return;
  }
  StartNewRound();
}

// A student who does not train again is done: his round is handed in as the
// collect would hand it in (after its packages, when some still go), since
// no window of his is left for the collect to hand in from. A round the
// collect or the page handed in already goes once.
void CExamWnd::HandInDeclinedRound() {
  if (handedIn_) {
    LogInfo("不再训练，本轮已交卷");
    return;
  }
  LogInfo("不再训练，交出本轮答案");
  OnSubmitDone();
}

// A new round: a new page, a new run, whatever showed in the body before.
void CExamWnd::StartNewRound() {
  ForgetPage();
  handedIn_ = false;
  // The round handed in is over: its hand-in, still due or to be told
  // again, never goes in the new one.
  NoteNewRound(session_);
  uploads().ForgetHandIn();
  ShowHandInNote();
  reloadedAfterDeath_ = false;
  HidePageNotice();
  roundWithoutPage_ = false;
  roundResult_.clear();
  ShowLoadingNotice();
  if (browser_) browser_->LoadUrl("file://" + pagePath_);
  SednRePractice();
}

void CExamWnd::OnProxyRequest(std::unique_ptr<PageTexts> texts) {
  if (!texts) return;
  const int32_t seq = NextProxySeq();
  proxyRequests_.Add(seq, texts->second,
                     ProxyRequests::Clock::now() + std::chrono::milliseconds(proxyReplyTimeoutMs.load()));
  if (sendRelayed(seq, texts->first)) {
    ArmProxyTimer();
    return;
  }
  // Nothing went out, so no reply will come: the page hears of it now, and a
  // reply under this number later finds no request waiting.
  if (std::optional<std::string> call = ProxyReplyCall(proxyRequests_, seq, kRelayFailedReply)) {
    LogError("proxy request " + std::to_string(seq) + " was not sent: the page gets the failed-request reply");
    RunPageCall(*call, "");
  }
}

void CExamWnd::OnProxyReply(std::unique_ptr<ProxyReply> reply) {
  if (!reply) return;
  const std::string text = reply->text.value_or("");
  const std::optional<std::string> call = ProxyReplyCall(proxyRequests_, reply->seq, text);
  if (!call) {
    // A console that repeats such replies costs a few lines, not one each.
    static LogPace pace;
    uint64_t held = 0;
    if (pace.Take(PaceClock::now(), &held)) {
      LogError("proxy reply with the sequence number " + std::to_string(reply->seq) +
               ", for which no request waits: dropped" +
               (held > 0 ? " (" + std::to_string(held) + " more dropped before)" : ""));
    }
    return;
  }
  if (!RelayReplyUsable(text)) {
    LogError("proxy reply " + std::to_string(reply->seq) + " is not JSON: the page gets the failed-request reply");
  }
  RunPageCall(*call, "");
  ArmProxyTimer();
}

void CExamWnd::OnProxyTimer() {
  for (const std::string& call : ExpiredProxyCalls(proxyRequests_, ProxyRequests::Clock::now())) {
    LogError("no reply to a proxy request in time: the page gets the failed-request reply");
    RunPageCall(call, "");
  }
  ArmProxyTimer();
}

// One timer, for the request whose time runs out first.
void CExamWnd::ArmProxyTimer() {
  const std::optional<ProxyRequests::Clock::time_point> next = proxyRequests_.NextDeadline();
  if (!next) {
    ::KillTimer(m_hWnd, kProxyReplyTimer);
    return;
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - ProxyRequests::Clock::now()).count();
  ::SetTimer(m_hWnd, kProxyReplyTimer, static_cast<UINT>(std::clamp<int64_t>(left, 1, 3600000)));
}

// A page loaded again after its death takes itself for a new round: the
// round goes on, and the answers it handed on stay.
void CExamWnd::OnTrainAgain() {
  if (reloadedAfterDeath_) {
    LogInfo("trainAgain: 页面重新加载，不是新一轮训练，答案目录保留");
    return;
  }
  EmptyTrainingAnswers();
}

// The answers of every student of this exam on this machine go, but for
// packages still waiting in the upload queue: the queue sends in order, and a
// package taken from under it would hold back every package after it.
void CExamWnd::EmptyTrainingAnswers() {
  WaitForSaves();
  TheUnsavedAnswers().Forget();
  std::vector<fs::path> queued;
  for (const UpTask& task : uploads().GetPending()) queued.push_back(fs::path(task.path).lexically_normal());
  const fs::path examFolder = fs::path(answerDir_).parent_path();
  std::error_code ec;
  for (const auto& student : fs::directory_iterator(examFolder, ec)) {
    if (!student.is_directory(ec)) {
      fs::remove(student.path(), ec);
      continue;
    }
    for (const auto& entry : fs::directory_iterator(student.path(), ec)) {
      const fs::path path = entry.path().lexically_normal();
      if (std::find(queued.begin(), queued.end(), path) != queued.end()) continue;
      fs::remove_all(path, ec);
    }
  }
  LogInfo("trainAgain: 清空答案目录->" + examFolder.string());
}

// ---- playback ----------------------------------------------------------------

namespace {

std::string WithoutFirstDotSlash(std::string name) {
  const size_t at = name.find("./");
  if (at != std::string::npos) name.erase(at, 2);
  return name;
}

std::string PassText(const AudioInfo& info) {
  return info.totalTimes > 1 ? std::to_string(info.playTimes + 1) + "/" + std::to_string(info.totalTimes) : "";
}

void CopyCounts(const PlayMediaRequest& request, AudioInfo* info) {
  info->playTimes = request.playTimes;
  info->totalTimes = request.totalTimes;
  info->intervalSec = request.intervalSec;
  info->isVideo = request.isVideo != 0;
  info->canSkip = request.canSkip != 0;
  info->videoSec = request.videoSec;
}

}  // namespace

bool CExamWnd::PlayMedia(const PlayMediaRequest& request) {
  audioInfo_ = AudioInfo{};
  audioInfo_.url = WithoutFirstDotSlash(request.url);
  CopyCounts(request, &audioInfo_);
  audioInfo_.playKind = 0;
  return PlayCurrentMedia();
}

bool CExamWnd::PlayAnswerAudio(const PlayMediaRequest& request) {
  const std::string name = WithoutFirstDotSlash(request.url);
  audioInfo_ = AudioInfo{};
  if (!name.empty()) {
    const std::string item = name.substr(0, name.find('_'));
    audioInfo_.url = answerDir_ + "/" + item + "/" + name + ".wav";
  }
  CopyCounts(request, &audioInfo_);
  audioInfo_.playKind = 1;
  return PlayCurrentMedia();
}

// Item audio lies beside the page; the student's recording has its full path.
bool CExamWnd::PlayCurrentMedia() {
  if (audioInfo_.url.empty()) {
    statusPanel_.ShowPlaying(0, 0, "音频缺失", 2);
    LogError("m_audioInfo.url is empty");
    RunPlayEndCall();
    return false;
  }
  const std::string path =
      audioInfo_.playKind == 1 ? audioInfo_.url : fs::path(pagePath_).parent_path().string() + "/" + audioInfo_.url;
  if (!FileExists(path)) {
    statusPanel_.ShowPlaying(0, 0, "音频缺失", 2);
    LogError("OnCefPlayAudio: 音频文件不存在！:" + path);
    RunPlayEndCall();
    return false;
  }
  // The playback replaces the running countdown.
  timing_.Stop();
  activeTick_ = 0;
  AudioTask task;
  task.filePath = path;
  task.hWnd = m_hWnd;
  task.msg = kWmPlayTick;
  task.tickMs = 1000;
  task.timerOnly = audioInfo_.isVideo;
  task.durationMs = audioInfo_.videoSec * 1000;
  LogInfo("start play ->" + path);
  playing_ = true;
  CAudioManager::RunTask(task);
  statusPanel_.ShowPlaying(0, 0, PassText(audioInfo_), audioInfo_.playKind);
  return true;
}

void CExamWnd::RunPlayEndCall() {
  if (audioInfo_.playKind == 1) {
    RunPageCall("playAnsAudioEnd();", "playAnsAudioEnd");
  } else {
    RunPageCall("playAudioEnd();", "playAudioEnd");
  }
}

void CExamWnd::OnPlayTick(int32_t secondsLeft, int32_t percent) {
  if (!playing_) return;  // a tick of a playback that was stopped
  statusPanel_.ShowPlaying(percent, secondsLeft, PassText(audioInfo_), audioInfo_.playKind);
  if (session_.isTrainMode == 1) {
    if (audioInfo_.playKind == 1 && !IsVisible("stopPlayBtn")) {
      ShowOnlyActionButton("stopPlayBtn");
      skipKind_ = 1;
    } else if (audioInfo_.playKind == 0 && audioInfo_.canSkip && !IsVisible("skipBtn")) {
      ShowOnlyActionButton("skipBtn");
      skipKind_ = 1;
    }
  }
  if (percent < 100) return;
  ++audioInfo_.playTimes;
  if (audioInfo_.playTimes >= audioInfo_.totalTimes || audioInfo_.isVideo) {
    playing_ = false;
    if (audioInfo_.playKind == 1) {
      if (CControlUI* stop = m_pm.FindControl("stopPlayBtn")) stop->SetVisible(false);
    }
    RunPlayEndCall();
    return;
  }
  if (audioInfo_.intervalSec > 0) {
    AudioTask pause;
    pause.hWnd = m_hWnd;
    pause.msg = kWmPlayPauseTick;
    pause.durationMs = audioInfo_.intervalSec * 1000;
    pause.tickMs = 1000;
    CAudioManager::RunTask(pause);
  } else {
    LogInfo("播放下一遍");
    PlayCurrentMedia();
  }
}

void CExamWnd::OnPlayPauseTick(int32_t percent) {
  if (!playing_) return;
  LogInfo("OnPlayMidThread,percent=" + std::to_string(percent) + "%");
  if (percent < 100) return;
  LogInfo("播放第" + std::to_string(audioInfo_.playTimes) + "遍完成");
  LogInfo("开始播放第" + std::to_string(audioInfo_.playTimes + 1) + "遍");
  PlayCurrentMedia();
}

void CExamWnd::StopPlayback() {
  playing_ = false;
  timing_.Stop();
  activeTick_ = 0;
  CAudioManager::EndPlay();
}

// ---- recording ---------------------------------------------------------------

void CExamWnd::RunPrompt(const std::string& file, UINT tickMsg) {
  timing_.Stop();
  activeTick_ = 0;
  playing_ = false;
  const std::string path = GetModuleDir() + "/audio/" + file;
  AudioTask task;
  task.filePath = path;
  task.hWnd = m_hWnd;
  task.msg = tickMsg;
  task.tickMs = 50;
  CAudioManager::RunTask(task);
}

bool CExamWnd::StartRecordPrompt() {
  LogInfo("OnStartRecord CAudioManager::StartPlay->" + GetModuleDir() + "/audio/start_record.mp3");
  RunPrompt("start_record.mp3", kWmStartPromptTick);
  LogInfo("func[CExamWnd::OnStartRecord] end");
  statusPanel_.ShowPrompt(0, 0);
  return true;
}

void CExamWnd::OnStartPromptTick(int32_t secondsLeft, int32_t percent) {
  // A tick on its way when the request went with its page.
  if (!modelInfo_) return;
  statusPanel_.ShowPrompt(percent, secondsLeft);
  if (percent < 100) return;
  CAudioManager::EndPlay();
  LogInfo("before StartRecording");
  recordFailed_ = !recorder_->StartRecording(m_hWnd);
  if (!recordFailed_) {
    LogInfo("after StartRecording");
    bRecording_ = true;
    recordEnded_ = false;
  } else {
    LogError("录音设备打开失败");
  }
  const int durationMs = modelInfo_ ? modelInfo_->seconds * 1000 : 0;
  AudioTask task;
  task.hWnd = m_hWnd;
  task.msg = kWmRecordTick;
  task.durationMs = durationMs;
  task.tickMs = waveDisplay_.Reset(durationMs);
  CAudioManager::RunTask(task);
  statusPanel_.ShowRecording(0, (durationMs + 999) / 1000, reRecord_);
}

void CExamWnd::OnRecordedData(LPARAM payload) {
  std::unique_ptr<WaveBuffer> buffer = TakePayload<WaveBuffer>(payload);
  if (!buffer) return;
  recorder_->OnMM_WIM_DATA(*buffer, recordEnded_);
  inputLevel_ = FirstSampleLevel(*buffer);
}

void CExamWnd::OnRecordTick(int32_t secondsLeft, int32_t percent) {
  if (!bRecording_ && recordFailed_) {
    if (percent >= 100)
      EndFailedRecording();
    else
      statusPanel_.ShowRecording(percent, secondsLeft, reRecord_);
    return;
  }
  if (!bRecording_) {
    LogError("onWmRecordThread： 调用时机错误！bRecording is false");
    return;
  }
  if (percent >= 100) {
    StopRecord(true);
    return;
  }
  if (auto* graph = dynamic_cast<CWaveGraphUI*>(m_pm.FindControl("waveLab"))) {
    waveDisplay_.AddLevel(graph->GetPos(), inputLevel_);
    graph->Invalidate();
  }
  statusPanel_.ShowRecording(percent, secondsLeft, reRecord_);
  if (percent >= 66 && !IsVisible("stopRecordBtn")) ShowOnlyActionButton("stopRecordBtn");
}

// Without an end the page would wait on the item for good: it is told as
// after any recording, and the package goes without a recording.
void CExamWnd::EndFailedRecording() {
  recordFailed_ = false;
  const std::string name = modelInfo_ ? modelInfo_->modelId + "_" + modelInfo_->secondPart : "";
  LogError("录音设备打开失败，本题按录音失败结束->" + name);
  RunPrompt("stop_record.mp3", kWmStopPromptTick);
  statusPanel_.ShowPrompt(0, 0);
}

void CExamWnd::ConfirmStopRecord() {
  if (!bRecording_) return;
  const int answer = Ask("确定要提前结束录音？");
  // The recording may have ended by itself while the question was open.
  if (answer == 1 && bRecording_) StopRecord(true);
}

bool CExamWnd::StopRecord(bool save) {
  if (!bRecording_) {
    LogError("OnStopRecord 调用时机错误！bRecording is false(没有在录音，无法停止)");
    return false;
  }
  recorder_->StopRecording();
  bRecording_ = false;
  recordEnded_ = true;
  if (!save) {
    // Nothing names the recording now: the page is not told of it either.
    modelInfo_.reset();
  }
  if (modelInfo_) {
    const std::string name = modelInfo_->modelId + "_" + modelInfo_->secondPart;
    CreateDirPath(answerDir_ + "/" + modelInfo_->modelId);
    if (recorder_->WriteWaveFile(RecordingPath(answerDir_, modelInfo_->modelId, modelInfo_->secondPart))) {
      LogInfo("save audio file success: " + name);
      TheUnsavedAnswers().Clear(UnsavedSession(), modelInfo_->modelId, AnswerPart::kRecording);
    } else {
      // The page still hears that the recording ended (it would wait on the
      // item for good), but the item is not taken for answered.
      LogError("save audio file failed: " + name);
      TheUnsavedAnswers().Note(UnsavedSession(), modelInfo_->modelId, AnswerPart::kRecording);
      ::PostMessage(m_hWnd, kWmAnswerNotSaved, 1, 0);
    }
  } else {
    LogInfo("modelInfo is NULL!");
  }
  RunPrompt("stop_record.mp3", kWmStopPromptTick);
  LogInfo("func[CExamWnd::OnStopRecord] end");
  statusPanel_.ShowPrompt(0, 0);
  return true;
}

void CExamWnd::OnStopPromptTick(int32_t secondsLeft, int32_t percent) {
  statusPanel_.ShowPrompt(percent, secondsLeft);
  if (percent < 100) return;
  CAudioManager::EndPlay();
  if (!modelInfo_) return;
  const std::string name = modelInfo_->modelId + "_" + modelInfo_->secondPart;
  modelInfo_.reset();
  RunPageCall(TestRecordEndBackCall(name), "testRecordEndBack");
}

// ---- answers -------------------------------------------------------------------

std::string CExamWnd::PackageNameOf(const std::string& modelId) const {
  const bool noExam = session_.examIdText.empty();
  return AnswerPackageName(noExam ? "0" : session_.examIdText, session_.examNoText, session_.contentIdText,
                           noExam || session_.uidText.empty() ? "0" : session_.uidText, modelId);
}

std::string CExamWnd::PackagePrefix() const {
  const std::string name = PackageNameOf("");
  return name.substr(0, name.size() - std::string(".zip").size());
}

std::string CExamWnd::UnsavedSession() const { return answerDir_ + "/" + PackagePrefix(); }

bool CExamWnd::SaveAnswerPackage(const std::string& modelId, const std::u16string& answer) {
  AnswerSaveTask task;
  task.modelId = modelId;
  task.answerText = answer;
  task.answerDir = answerDir_;
  task.zipName = PackageNameOf(modelId);
  AnswerSaveContext context;
  context.examId = session_.examIdText;
  context.examNo = session_.examNoText;
  context.uidText = session_.uidText;
  // Only a package that was made counts as an answer to send.
  context.push = [session = UnsavedSession(), modelId](const UpTask& up) {
    TheUnsavedAnswers().Clear(session, modelId, AnswerPart::kPackage);
    uploads().AddAnswer();
    uploads().Push(up);
  };
  context.failed = [session = UnsavedSession(), hWnd = m_hWnd](const std::string& item) {
    TheUnsavedAnswers().Note(session, item, AnswerPart::kPackage);
    PostPayload(hWnd, kWmAnswerNotSaved, 2, std::make_unique<std::string>(item));
  };
  saves_.push_back(StartAnswerSave(std::move(task), std::move(context)));
  return true;
}

// A box over the page, at once: the student can still tell the teacher, or
// record the item again where the page lets him. An item whose answer never
// became a package was not handed on: a page loaded again may answer it.
void CExamWnd::OnAnswerNotSaved(WPARAM part, std::unique_ptr<std::string> item) {
  if (item && !FileExists(answerDir_ + "/" + PackageNameOf(*item))) {
    sentItems_.erase(*item);
    finalItems_.erase(*item);
  }
  Tell(part == 1 ? "本题录音未能保存到本机，请举手告知监考老师。" : "本题答案未能保存到本机，请举手告知监考老师。");
}

// Only this session's packages that never went: an earlier session's stay on
// disk for an export, and a package sent before a page reload is not sent
// into the session twice.
void CExamWnd::QueueSavedAnswers() {
  QueueUnsentSessionAnswers(uploads(), answerDir_, session_.examIdText, session_.examNoText,
                            static_cast<int32_t>(std::strtol(session_.uidText.c_str(), nullptr, 10)));
}
