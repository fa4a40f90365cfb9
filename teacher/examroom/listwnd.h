// CListWnd: the exam-room window, the teacher's main working window after
// sign-in. Page 0 of its tab lists the school's exams; page 1 shows the
// entered exam with one row per student. The login window runs it modally:
// the result 1 (or 0) ends the console, 2 signs in again. The entered
// exam's students, state and counts live in its ExamRoomSession; the window
// binds the controls, hands the events to the session and draws from it.
//
// Everything here runs on the UI thread. Worker threads (web replies, the
// paper download, the server ping, the classroom network) reach the window
// only by posting message 2025 to g_hListWnd; a post to a window that has
// gone frees its payload.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "teacher/windows/windowkind.h"
#include "teacher/foundation/dbrecords.h"
#include "teacher/examroom/examcontent.h"
#include "teacher/examroom/examexport.h"
#include "teacher/examroom/examlist.h"
#include "teacher/examroom/examroomrules.h"
#include "teacher/examroom/examroomclocks.h"
#include "teacher/examroom/examroomsession.h"
#include "teacher/examroom/examroomuploads.h"
#include "teacher/network/examroomstate.h"
#include "teacher/examroom/paperdownload.h"
#include "teacher/examroom/roomnotices.h"
#include "teacher/windows/popwnd.h"

class CDownloadWnd;
class CExcpExamWnd;
class CPaperSendWnd;
class ScoringWaits;
namespace proto {
struct EvalExamInfo;
}
class ServerPing;
struct CurlRequest;

// The timer of the wait window (the window's own clocks are ExamRoomClocks).
constexpr UINT_PTR kCancelWaitTimer = 1000;
// Posted to the window itself: show the next queued warning (RoomNotices).
constexpr UINT WM_ROOM_NOTICE = WM_USER + 1202;

class CListWnd : public CBaseWnd {
 public:
  CListWnd();
  ~CListWnd() override;

  LPCTSTR GetWindowClassName() const override { return "监考机"; }
  CDuiString GetSkinFile() override { return "list_wnd.xml"; }
  // Both end the one step that meets a database error, never the console:
  // the error is logged, and the teacher told when he acted.
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void InitWindow() override;
  LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  bool OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void Notify(TNotifyUI& msg) override;
  LRESULT dispatchMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
  void dispatchNotify(TNotifyUI& msg);

  // Mask and boxes: the dark layer of the skin under every box. (The base's
  // own mask is not used by this window.)
  using CBaseWnd::ShowMask;
  void ShowMask(bool withMiddle);
  void HideMask() override;
  UINT ShowConfirm(const std::string& text) override;
  void ShowWarning(const std::string& text) override;
  void ShowErrCode(int code) override;
  void ShowSuccess(const std::string& text) override;
  // A warning nobody asked for (a student lost, a peer given up on): shown
  // once no box or dialog of the room is open, after what is open now,
  // never inside it (listwndnotices.cpp).
  void ShowNotice(const std::string& text);
  void showNextNotice();
  // The open lost-student box names only those of its students still
  // away, and closes once all of them are back.
  void RefreshLostBox();
  RoomNotices::LostName StillLost() const;
  void RunWarningBox(CControlUI* owner, const std::string& text, const std::vector<int32_t>& lost);

  // Layout.
  void showListPageMenus(int page);
  void fitPlaceWidth();
  void fitTeacherLabel();
  void placeRollUpBtn();
  void updateRollUpBtn();
  void adjustHeaderPadding();
  void relayoutClockTip();

  // Commands.
  void onClick(TNotifyUI& msg);
  void postMenuItem(const std::string& name);
  void onMenuItem(LPARAM lParam);
  bool confirmLeaveExam(int code);
  void backToExamList();
  void clearExamContext();
  void reportDailyUse();

  // Commands whose features come with their own work: the dialogs
  // (listwnddialogs.cpp) and the browser windows (listwndbrowser.cpp).
  void allowLogin();
  void startExam();
  void endSession();
  void requestExamStatus(ExamState state, int send);
  void resetSession();
  void openExcpList(const std::vector<StudentData>& abnormal);
  void openAddExam();
  void startLocalProxy(int fromMenu);
  void afterBrowserWnd(UINT result);
  bool closedOverExamList(UINT result) const;
  void openSeatNo();
  void openUnameSearch();
  // Lets a mask just shown paint before a window that takes long to build:
  // runs this thread's messages until this window's next paint is through.
  void pumpUntilPainted();
  void openSumReport();
  void openPaperSend();
  void runAllClients();
  void exitAllClients();
  void setStudentFlag();
  void logoutSelectedStudent();
  void showExamTargets(const std::string& examId, bool papers);
  UINT openLogoutStudent(const std::string& text);
  void onPaperSendClosed();
  void closePaperSend();

  // Exam list.
  void requestExamList();
  void onExamList(LPARAM lParam);

  // Entering an exam and its paper.
  void checkExamTime();
  void requestExamContent();
  void onExamContent(LPARAM lParam);
  void startDownload(const std::string& url);
  void onDownloadProgress(int value);
  void onPaperDownloaded(bool inPlace);
  void onRestoreExam();

  // Detail page.
  void gotoDetailListTab();
  void gotoExamListTab();
  void updateStudentItem(StudentData record, bool sort);
  void updateStudentCount();
  void showNetworkQuality(int rttMs);
  void updateUploadStatus();
  void showModeInfo(bool show);
  void setExamStatus(ExamState status);

  // Student events (listwndevents.cpp).
  void onStuLogin(LPARAM lParam);
  void addStudent(StudentData record);
  void onPongStudent(int32_t uid);
  void onDisConnStudent(int32_t uid);
  void onLogoutStudent(int32_t uid, bool byTeacher);
  void onStuStatusChange(int32_t uid, int t);
  void onStuTranStatusChange(LPARAM payload, int s);
  void onAnswerArrived(int32_t uid);
  void onAskedForPackages(int32_t uid);
  void onStuProgressChange(LPARAM lParam);
  void onStuAnswersUnsent(int32_t uid);
  void onStuFlagChange(LPARAM lParam);
  std::vector<StudentData> collectStudentRecords() const;

  // Scoring results (listwndresults.cpp).
  LRESULT onPeerNotify(WPARAM wParam, LPARAM lParam);
  LRESULT onCopyData(LPARAM lParam);
  // Hands the scoring waits what they read of this window (they never read
  // the student map itself); called after every message 2025.
  void publishScoringView();
  void startEvaluateWait();
  // Drops the marks of instant scoring whose wait is done without a summary
  // (a session left before its scoring ended).
  void forgetFinishedScoring();
  void onEvaluteFinish(LPARAM lParam);
  void openEvaluteSummary(const proto::EvalExamInfo& info);
  void openTrainingSummary(const std::string& examNo);
  // A summary waits while a box of the room is open or warnings wait for
  // their turn: it never lands where a box's button was under the teacher's
  // pointer. It opens once they are all closed.
  void openSummaryWhenFree(std::function<void()> open);
  void openWaitingSummaries();
  void showSummaryWnd(CBaseWnd* wnd, HWND hwnd);

  // Answer-package uploads and the upload list (listwnduploads.cpp).
  void onAddUpload(LPARAM lParam);
  void onUploadProgress(LPARAM lParam);
  const ExamRoomUploads& uploads() const { return m_uploads; }
  void onUploadRetry(int32_t session);
  void openUploadList();

  // Exports (listwndexports.cpp) and import (listwndimport.cpp). OutPutZip
  // starts an export thread under the mask; its result message ends it.
  void startExamReport();
  void OutPutZip(int type);
  ExportSnapshot TakeExportSnapshot(int type) const;
  void onExportEnded(int32_t cb, LPARAM lParam);
  void onExportErrPacksOk();
  void onImportClick();
  void importAnsPacks(LPARAM lParam);

  // Exam state control (listwndstate.cpp).
  void requestExamStatusCb(LPARAM lParam);
  void saveExamProgress(bool applyToServerState);
  void setExamPaper(const std::vector<ExamPaperInfo>& papers);
  void ShowPaperCommands();
  void showDispatchWnd(bool show);

  // Clocks and liveness.
  void writeOwedRecords();
  void checkStuPing();
  void onCheckStuPing(LPARAM lParam);
  void clockTick();
  void countdownTick();
  void trainingClockTick();
  void showClockTip(int kind, bool show);

 private:
  void BindControls();
  void OpenTitleMenu(CControlUI* button, const char* skin, int xOffset, const std::vector<bool>& enables);
  void OnModeSelected(bool training);
  void OpenStudentMenu(TNotifyUI& msg);
  void ExitConsole();
  bool ScoringBlocksLeave();
  void SignInAgain(bool checked);
  void EnterExamRow(CControlUI* button);
  void OfferRestore();
  bool ShowListOfInterruptedSession();
  void DeclineRestore(const std::string& paperName);
  void KeepDeclinedPackages(int32_t session);
  void UploadDeclinedPackages(const std::string& reply);
  bool GiveUpPendingRestore();
  void OfferRestoreAgain();
  void RefuseRestoreToAnotherTeacher();
  ExamItem TakeExamTimesAndNames(const std::string& id);
  void CloseRestoreOffer(UINT result);
  void ShowRestoredClock();
  void FillExamRow(CControlUI* row, ExamItem item, const ExamData* record, int64_t now, bool last);
  void FillDetailHeader();
  void fitDetailHeader();
  void OpenExamRecord();
  void FillDetailRows();
  void SortDetailRows();
  void ApplyExamCommands(ExamState status);
  void SetMarkupText(CControlUI* control, const std::string& text);
  void RunCancelWait();
  // The student's record, or null (logged) for a uid the map does not hold.
  const StudentData* KnownStudent(int32_t uid, const char* handler);
  void ClearStudents();
  // A message of the student is a sign of life: his silence ended with it.
  void StudentHeardFrom(int32_t uid);
  void TellLost(const std::vector<int32_t>& uids);
  void AskForNextNotice();
  bool BoxOpen() const;
  void ReportLogout(const StudentData& record);
  void RefreshTransferCell(const StudentData& record, int s);
  void ApplyRequestedState();
  void FinishSession();
  void FinishAnswering(const std::string& examNo);
  void ReturnSeatsToPlan(const std::vector<StudentData>& students);
  void CancelSession();
  void SubmitExam();
  void StartSession(const std::string& reply);
  void WriteExamRecord(ExamState status, bool withExamNo, bool withNumAndType);
  void PrepareInstantScoring();
  void SettleLostScoring();
  bool PendingUploadsBlockSubmit();
  // Dialogs (listwnddialogs.cpp).
  const StudentData* SelectedStudent(const char* handler);
  std::string ResetRefusal();
  bool LocalReset() const;
  void ResetLocally();

  template <class T = CControlUI>
  T* Find(const char* name) {
    return static_cast<T*>(m_pm.FindControl(name));
  }

  // Bound controls.
  CControlUI* m_headHor = nullptr;
  CControlUI* m_infoVer = nullptr;
  CControlUI* m_placeLab = nullptr;
  CControlUI* m_closeBtn = nullptr;
  CControlUI* m_minBtn = nullptr;
  CControlUI* m_maxBtn = nullptr;
  CControlUI* m_resizeBtn = nullptr;
  CControlUI* m_timeLeftLab = nullptr;
  CControlUI* m_blank = nullptr;
  CControlUI* m_rightHor = nullptr;
  int m_rightHorWidth = 0;  // the skin's width of right_Hor
  CControlUI* m_menueHor = nullptr;
  CControlUI* m_examCtrlBtn = nullptr;
  CControlUI* m_dataMgrBtn = nullptr;
  CControlUI* m_sumReportBtn = nullptr;
  CControlUI* m_sysConfBtn = nullptr;
  CControlUI* m_examMgrBtn = nullptr;
  CControlUI* m_examMgrPublish = nullptr;
  CControlUI* m_examMgrLookup = nullptr;
  CTabLayoutUI* m_tab = nullptr;
  COptionUI* m_examNormalBtn = nullptr;
  COptionUI* m_examPracticeBtn = nullptr;
  CControlUI* m_typeBtn = nullptr;
  CControlUI* m_examModelInfo = nullptr;
  CControlUI* m_teacherPictureLab = nullptr;
  CControlUI* m_teacherLab = nullptr;
  CControlUI* m_refreshBtn = nullptr;
  CControlUI* m_createExamBtn = nullptr;
  CControlUI* m_refreshExamBtn = nullptr;
  CListUI* m_examList = nullptr;
  CControlUI* m_examEmptyVtr = nullptr;
  CListUI* m_detailList = nullptr;
  CControlUI* m_detailVLayout = nullptr;
  CControlUI* m_detailEmptyVtr = nullptr;
  CControlUI* m_transportStatus = nullptr;
  CControlUI* m_setLoginBtn = nullptr;
  CControlUI* m_setStartBtn = nullptr;
  CControlUI* m_setPracticeBtn = nullptr;
  CControlUI* m_setEndBtn = nullptr;
  CControlUI* m_setAllEndBtn = nullptr;
  CControlUI* m_setLockBtn = nullptr;
  CControlUI* m_seatNoBtn = nullptr;
  CControlUI* m_pwdSearchBtn = nullptr;
  CControlUI* m_importBtn = nullptr;
  CControlUI* m_runAllClientBtn = nullptr;
  CControlUI* m_paperBtn = nullptr;
  CControlUI* m_outputBtn = nullptr;
  CControlUI* m_exitAllClientBtn = nullptr;
  CControlUI* m_exportAnsPacks = nullptr;
  CControlUI* m_exportAnsTips = nullptr;
  CControlUI* m_rollUpBtn = nullptr;
  CControlUI* m_returnListBtn = nullptr;
  CControlUI* m_teaDetailLab = nullptr;
  CControlUI* m_ipLab = nullptr;
  CControlUI* m_portLab = nullptr;
  CControlUI* m_examNumLab = nullptr;
  CControlUI* m_examNameLab = nullptr;
  CControlUI* m_centerLabel = nullptr;
  CControlUI* m_stuTotalLab = nullptr;
  CControlUI* m_stuConnLab = nullptr;
  CControlUI* m_networkWrap = nullptr;
  CControlUI* m_networkLab = nullptr;
  CControlUI* m_networkLy = nullptr;
  CControlUI* m_uploadBtn = nullptr;
  CControlUI* m_maskWrap = nullptr;
  CControlUI* m_maskMid = nullptr;
  CControlUI* m_loginBtnHor = nullptr;
  CControlUI* m_centerLoginBtn = nullptr;
  CControlUI* m_logoHl = nullptr;
  CControlUI* m_timeClock = nullptr;
  CControlUI* m_examTime = nullptr;
  CControlUI* m_practiceTime = nullptr;
  CControlUI* m_pracClockTime = nullptr;
  CControlUI* m_clockName = nullptr;
  CControlUI* m_examFinish = nullptr;
  CControlUI* m_clockHour = nullptr;
  CControlUI* m_clockMinute = nullptr;
  CControlUI* m_clockSecond = nullptr;
  CControlUI* m_clockWnd = nullptr;
  CTabLayoutUI* m_clockTab = nullptr;
  CControlUI* m_clockCloseBtn = nullptr;
  CControlUI* m_dispatchWnd = nullptr;
  CControlUI* m_dispatchInfoBtn = nullptr;

  // The session of the entered exam: its students, state and counts. The
  // window binds the controls around it and redraws from it.
  ExamRoomUploads m_uploads;
  ExamRoomSession m_session;
  ExamRoomClocks m_clocks;

  // The detail page's header labels in the order they give way when the row
  // has no room for what their texts ask: each down to its floor.
  struct HeaderLabelWidths {
    CControlUI* label;
    int wanted;
    int floor;
  };
  std::vector<HeaderLabelWidths> m_detailHeaderWidths;

  // Frame and commands.
  int m_leaveCode = 0;
  bool m_startupMask = false;
  bool m_maximized = false;
  uint8_t m_exportFlags = 0;

  // Exam list.
  std::vector<ExamItem> m_examItems;
  std::map<std::string, ExamItem> m_examItemMap;
  std::map<CControlUI*, int64_t> m_examClockMap;
  ExamData m_runningExam;
  bool m_restoreDeclined = false;
  bool m_restoreExamFlag = false;
  bool m_excpExamPending = false;
  // The teacher chose to sign in again rather than leave a colleague's
  // interrupted session to be dropped.
  bool m_signInAgainAfterOffer = false;
  // The list was switched once to the interrupted session's kind.
  bool m_interruptedListShown = false;
  // A declined session whose packages wait for its exam's storage settings
  // (the content reply that carries this tag).
  static constexpr int kDeclinedSessionContent = 1;
  struct DeclinedSession {
    std::string examId;
    int32_t session = 0;
  };
  DeclinedSession m_declinedSession;
  CExcpExamWnd* m_excpExamWnd = nullptr;

  // Entered exam.
  std::string m_enterExamId;
  int64_t m_examStartTime = 0;
  int64_t m_examEndTime = 0;
  int64_t m_examDuration = 0;
  // The countdown as the last tick (or the enter button) saw it: a tick late
  // by a second or more still gives the tip when 600 seconds were passed.
  Countdown m_lastCountdown;
  bool m_paperDownloaded = false;

  // Paper download: the open progress window and how the transfer ended.
  CDownloadWnd* m_downloadWnd = nullptr;
  enum class DownloadEnd { kNone, kInPlace, kFailed };
  DownloadEnd m_downloadEnd = DownloadEnd::kNone;
  int m_lastLoggedProgress = -1;
  PaperDownload m_download;

  std::unique_ptr<ServerPing> m_ping;
  // The exports to the desktop still running; waited for when the window goes.
  ExportThreads m_exportThreads;

  // Scoring and uploads.
  std::unique_ptr<ScoringWaits> m_scoringWaits;
  // The students counted among those the session's scoring expects, each
  // once: the room may list a student before he logs in.
  std::set<int32_t> m_scoringCounted;
  bool m_uploadListOpen = false;

  // The paper-assignment window, made at its first opening and reused.
  std::unique_ptr<CPaperSendWnd> m_paperSendWnd;

  RoomNotices m_notices;
  // The lost-student box while it is open, and the students it named.
  CPopWnd* m_lostBox = nullptr;
  std::vector<int32_t> m_lostBoxUids;
  std::vector<std::function<void()>> m_waitingSummaries;
  // The boxes of the room open under their mask (ShowConfirm, ShowWarning,
  // ...): a reply that ends a wait meanwhile leaves the mask to the box.
  int m_maskedBoxes = 0;
};

// Runs the exam-room window for the login window (hidden meanwhile) and
// answers its modal result.
UINT RunListWnd(HWND loginWnd);
