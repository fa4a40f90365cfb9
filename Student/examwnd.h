// CExamWnd: the student's exam and training window. It shows the exam page
// of the package in a browser and does what the page asks through its page
// functions: countdowns, playback with repeated passes, recording, the answer
// packages, submission, the scoring result, relayed web requests, the
// progress label. UI thread only, except where a comment says otherwise.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Student/sessionstate.h"
#include "Student/countdown.h"
#include "Student/pagecall.h"
#include "Student/statuspanel.h"
#include "Student/v8jshandler.h"
#include "Student/wavedisplay.h"
#include "platform/ui/ui.h"

class CAnswerPopWnd;
class CAudio;
class CCefBrowserEventHandler;
class CMixer;
class UploadQueue;
struct ProxyReply;

// Set by the exam window's constructor, cleared by its destructor.
class CExamWnd;
extern CExamWnd* g_examWndInstance;

// The folder the exam session keeps its files in (exam/, stu_ans/,
// AudioDownload/): the program's folder unless set (tests set their own).
std::string& SessionFolder();

// Countdown tick messages.
constexpr UINT kWmReadyTick = 1031;
constexpr UINT kWmNextTick = 1035;
constexpr UINT kWmWaitTick = 1125;
constexpr UINT kWmAnswerTick = 1128;
constexpr UINT kWmTrainRoundEnd = 1129;
constexpr UINT kWmNoRecordDevice = 1130;
// Progress of the audio manager's tasks.
constexpr UINT kWmRecordTick = 1027;
constexpr UINT kWmStartPromptTick = 1036;
constexpr UINT kWmStopPromptTick = 1037;
constexpr UINT kWmPlayPauseTick = 1049;
constexpr UINT kWmPlayTick = 1124;
// Ours: runs a page call posted from another thread (payload: the code).
constexpr UINT kWmRunPageCall = WM_USER + 1500;
// Carries out the window's close once the orders posted before it are read.
constexpr UINT kWmCloseNow = WM_USER + 1501;
// The process behind the exam page ended: the page loads again, unless the
// student has handed in or the page died too often.
constexpr UINT kWmPageGone = WM_USER + 1502;
// How often a page that dies without handing on a new answer in between is
// loaded again before the window gives up and offers its reload button.
constexpr int kMaxPageReloads = 3;
// A part of an answer could not be written (wParam: 1 the recording, 2 the
// text or the package, with the item as payload): the student is told at
// once.
constexpr UINT kWmAnswerNotSaved = WM_USER + 1503;
// The upload queue's packages changed (one arrived or missed).
constexpr UINT kWmUploadsChanged = WM_USER + 1504;
// A process behind the exam page was heard from for the first time: it runs.
constexpr UINT kWmPageAnswered = WM_USER + 1505;

// The media the window plays for the page, with its passes.
struct AudioInfo {
  std::string url;       // item audio: relative to the page's folder; a recording: its full path
  bool isVideo = false;  // played by the page; only its length is timed
  bool canSkip = false;
  int32_t playTimes = 0;  // passes played
  int32_t totalTimes = 0;
  int32_t intervalSec = 0;
  int32_t videoSec = 0;
  int32_t playKind = 0;  // 0 item audio or video, 1 the student's recording
};

// Where the item's recording lies: <answerDir>/<modelId>/<modelId>_<second>.wav
std::string RecordingPath(const std::string& answerDir, const std::string& modelId, const std::string& secondPart);

// The exam folder's page: <exe>/exam/<examId>[/<examId>_<contentId>]/index.html
// (train.html in training). In mode "41" without a content id, a package of
// one paper folder names it: its content id is written to *contentId.
std::string ExamPagePath(const std::string& exeDir, const std::string& examId, const std::string& modeType,
                         std::string* contentId, bool training);

class CExamWnd : public WindowImplBase {
 public:
  explicit CExamWnd(StudentSession& session = TheStudentSession());
  ~CExamWnd() override;

  // Makes the window over owner's window and runs it modally; its closing code.
  static UINT Run(CPaintManagerUI& owner, StudentSession& session);

  const std::string& PagePath() const { return pagePath_; }
  CCefBrowserEventHandler* Browser() const { return browser_.get(); }
  int TextLevel() const;
  // The times the page's process died under this window.
  int PageDeaths() const { return pageDeathsInAll_; }

  // The answers' upload queue (tests replace it).
  static std::function<UploadQueue&()> uploads;
  // Whether uploads are still running or waiting at a submit (the upload
  // queue; tests replace it).
  static std::function<bool()> uploadsRunning;
  // How long after a submit with uploads running the page is told that no
  // result came, when none came.
  static std::atomic<int64_t> scoreTimeoutMs;
  // How long a relayed request waits for the console's reply before the
  // page gets the failed-request reply.
  static std::atomic<int64_t> proxyReplyTimeoutMs;
  // How long a page loaded again after its process died has to come back
  // (to tell its start) before the window offers its reload button.
  static std::atomic<int64_t> pageReturnTimeoutMs;
  // Sends a relayed request to the console; false when it could not be sent
  // (sendProxyReq; tests replace it).
  static std::function<bool(int32_t seq, const std::string& text)> sendRelayed;

 protected:
  CDuiString GetSkinFile() override { return "exam_wnd.xml"; }
  CControlUI* CreateControl(const char* pstrClass) override { return CreateWaveGraph(pstrClass); }
  LPCTSTR GetWindowClassName() const override { return "考试机"; }
  void OnFinalMessage(HWND hWnd) override;
  void Notify(TNotifyUI& msg) override;
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

 private:
  StudentSession& session_;
  enum class Countdown { Ready, Wait, Next, Answer };
  void OnWindowInit();
  bool HandlePageMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
  bool HandleSessionMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
  void FitPageToBody();
  void OnClick(const std::string& name);

  // Page calls: in the page's main frame; dropped before the browser exists.
  void RunPageCall(const std::string& code, const std::string& logName);

  // Countdowns.
  void StartCountdown(Countdown kind, int32_t seconds);
  void OnCountdownTick(Countdown kind, int32_t secondsLeft, int32_t percent);
  void OnSkip();
  void SetCefTextSize();

  // Status bar and action buttons.
  void ShowStatus(const std::string& title, int32_t percent, int32_t secondsLeft);
  void ResetStatus();
  void ShowOnlyActionButton(const char* name);
  bool IsVisible(const char* name);

  // Page calls of the session.
  void OnPageLoaded();
  void OnSetCurIndex(const std::string& label);
  void OnAnsModelSubmit(std::unique_ptr<PageTexts> texts, bool refuseEmpty);
  void OnTestRecordRequest(std::unique_ptr<TestRecordRequest> request, bool reRecord);
  void ConfirmSubmit(bool withoutAsking);
  void OnSubmitDone();
  void StartScoreTimeout();
  void OnScoreTimeout();
  void OnScoreWaitTimer();
  void NotifyH5EvaluteFinish(bool success, int32_t contentId);
  void OnTrainRoundEnd();
  void HandInDeclinedRound();
  void OnProxyRequest(std::unique_ptr<PageTexts> texts);
  void OnProxyReply(std::unique_ptr<ProxyReply> reply);
  void OnProxyTimer();
  void ArmProxyTimer();
  void EmptyTrainingAnswers();
  // Closes the window with that code once the orders already on their way
  // are read (kWmCloseNow); an open question box is closed first.
  void CloseWith(UINT code, bool clearUploads);
  void CloseNow();
  // The question of a box over the page: 1 confirmed, 2 declined; 0 when
  // the window is closing (no box is shown then, or it was closed).
  int Ask(const std::string& question);
  // A warning box over the page; none once the window is closing.
  void Tell(const std::string& text);

  // Playback: the item's audio (or a video's length) and the student's
  // recording, pass after pass.
  bool PlayMedia(const PlayMediaRequest& request);  // false: nothing plays
  bool PlayAnswerAudio(const PlayMediaRequest& request);
  bool PlayCurrentMedia();
  void OnPlayTick(int32_t secondsLeft, int32_t percent);
  void OnPlayPauseTick(int32_t percent);
  void RunPlayEndCall();
  // Stops the file, the countdown and whatever the audio manager times.
  void StopPlayback();
  void OnPageGone();
  void OnPageNotBack();
  // The browser's load of the page started, or ended (finished or failed).
  void OnPageLoading(bool loading);
  // The body tells text and the reload button shows: the page is given up.
  void OfferRefresh(const std::string& text);
  // What the window holds for the page it shows goes with it: a question
  // asked for it, its relayed requests, its sound and recording.
  void ForgetPage();
  // The window shows text in place of the page; nothing on it calls back.
  void ShowPageNotice(const std::string& text);
  void HidePageNotice();
  // The same place says, in the window's own words, that the page loads:
  // a page takes seconds before it shows anything. Gone once it loaded.
  void ShowLoadingNotice();
  void HideLoadingNotice();
  void OnTrainAgain();
  // Training: a round handed in whose page died ends without it.
  void FinishRoundWithoutPage();
  void ShowRoundResult();
  void NoteRoundResult(bool success, const std::string& failure);
  void StartNewRound();

  // Recording: start prompt, recording time, stop prompt, then the page is told.
  bool StartRecordPrompt();
  void OnStartPromptTick(int32_t secondsLeft, int32_t percent);
  void OnRecordTick(int32_t secondsLeft, int32_t percent);
  void OnRecordedData(LPARAM payload);
  void ConfirmStopRecord();
  bool StopRecord(bool save);  // false: nothing was recording
  void OnStopPromptTick(int32_t secondsLeft, int32_t percent);
  void RunPrompt(const std::string& file, UINT tickMsg);

  // Answers.
  bool SaveAnswerPackage(const std::string& modelId, const std::u16string& answer);
  // Every save started so far has packed and queued its package (or given up).
  void WaitForSaves();
  // Packages left in the answer folder by an earlier window or run that the
  // upload queue does not hold go back into it.
  void QueueSavedAnswers();
  void EndFailedRecording();
  // The name of the item's package in this session, and the names' part
  // before the model id (without ".zip").
  std::string PackageNameOf(const std::string& modelId) const;
  std::string PackagePrefix() const;
  // This session's answers as the unsaved answers know them.
  std::string UnsavedSession() const;
  void OnAnswerNotSaved(WPARAM part, std::unique_ptr<std::string> item);
  void ShowHandInNote();

  std::string pagePath_;
  std::string answerDir_;
  std::unique_ptr<CCefBrowserEventHandler> browser_;
  std::unique_ptr<TestRecordRequest> modelInfo_;
  bool reRecord_ = false;
  std::unique_ptr<CAudio> recorder_;
  std::unique_ptr<CMixer> mixer_;
  StatusPanel statusPanel_;
  WaveDisplay waveDisplay_;
  int inputLevel_ = 0;
  bool bRecording_ = false;
  bool recordEnded_ = false;
  // The device did not open for the item being recorded: its time still
  // runs, and at its end the item ends as a recording that failed.
  bool recordFailed_ = false;
  AudioInfo audioInfo_;
  bool playing_ = false;  // a playback or its pause is timed now
  // Saves still running; joined when the window goes, so that every answer
  // the page gave is packed and queued.
  std::vector<std::thread> saves_;
  TimingTask timing_;
  UINT activeTick_ = 0;               // the tick message of the running countdown, 0: none
  CAnswerPopWnd* openBox_ = nullptr;  // the question box open over the page
  UINT closeCode_ = 0;                // the code the window closes with, 0: open
  int skipKind_ = 0;
  // Numbered for the program (NextProxySeq), not for the window.
  ProxyRequests proxyRequests_;
  // Counts the pages this window has shown: an answer to a question asked
  // for one page does not act on the next.
  int pageGeneration_ = 0;
  bool handedIn_ = false;  // the submit went out from this window (a new training round clears it)
  int pageDeaths_ = 0;     // deaths since the page last handed on a new answer
  int pageDeathsInAll_ = 0;
  // The page loaded again after its death: whether the new process behind
  // it has answered, whether its load goes on, and whether the bound for
  // its return passed while both held (the page is then given up only if
  // its load ends without its start).
  bool pageProcessAnswered_ = false;
  bool pageLoading_ = false;
  bool pageReturnOverdue_ = false;
  bool pageNoticeShown_ = false;     // the body shows a notice, not the page
  bool loadingNoticeShown_ = false;  // the notice says the page loads
  // The notice's look as the skin gives it: the one of a page that went.
  DWORD_COLOR noticeTextColor_ = 0, noticeBkColor_ = 0, noticeBorderColor_ = 0;
  // Training: the page loaded again after its death is not a new round.
  bool reloadedAfterDeath_ = false;
  // Training: the round's result in words once it came after the hand-in
  // ("" before), and whether the window shows it because the page died.
  std::string roundResult_;
  bool roundWithoutPage_ = false;
  // Formal exam: the items whose package this session handed on (in this
  // window, or in an earlier one whose packages are on disk), and those of
  // them that are final: handed on before this window opened or before its
  // page last died.
  std::set<std::string> sentItems_;
  std::set<std::string> finalItems_;
};
