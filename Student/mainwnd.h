// CMainWnd: the student client's one top-level window for the whole run. It
// shows one page at a time (update check, login closed, login form, account
// confirmation, download, waiting, uploading, exam ended, reconnecting,
// marked, review ended), opens the exam session's windows over itself, and
// turns every worker thread's report (kWmClient) into the next step, one
// handler per report. It holds the student's session (sessionstate.h) and
// hands it to the windows it opens.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "Student/keptlogin.h"
#include "Student/sessionstate.h"
#include "Student/windowkind.h"
#include "Student/soundcheck.h"
#include "base/ownedthreads.h"
#include "protocol/command.h"

class CMainWnd : public CBaseWnd {
 public:
  explicit CMainWnd(StudentSession& session) : CBaseWnd(kStudentWindow), m_session(session) {}

  CDuiString GetSkinFile() override { return "main_wnd.xml"; }
  void InitWindow() override;
  void Notify(TNotifyUI& msg) override;
  bool OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  LRESULT OnKeyDown(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

  void ChangePage(int32_t page);
  void ArrangeWindows();

 protected:
  void OnFinalMessage(HWND hWnd) override;

 private:
  // A report's handler, and whether the report is the window's alone (else
  // the toolkit sees it too).
  struct ClientMsgRoute {
    int32_t type;
    void (*handle)(CMainWnd& window, LPARAM lParam);
    bool handled;
  };
  static const ClientMsgRoute kClientMsgRoutes[];
  bool OnClientMsg(WPARAM type, LPARAM lParam);
  void OnConsolesFound(LPARAM found);
  void OnNoConsoleFound(LPARAM found);
  void OnChooseConsole(LPARAM found);
  void OnTcpFailed(int context);
  void OnConnectionLost();
  void OnUploadStarted();
  void OnUploadDone();
  void OnUploadFailed();
  void OnAnswerStored();
  void OnAnswerRefused();
  void OnConsoleClosesClient();
  void OnTrainingSession();
  void OnLoggedOutByConsole(LPARAM mark);
  void OnLoginUnanswered();
  void OnRecoverCancelled();
  void StartTcp(int context);
  void OnTcpOk();
  bool OwesAnswers() const;
  void FollowUploadsOnEndPage();
  void LogOutOnceSent();
  void LogOutOnceNothingOwed();
  void SendSeatCheck(int32_t seat);
  void OnConnTcp(int context);
  void OnFirstConnectFailed();
  void LoadHistory();
  void SaveHistoryIp();
  void OnSetIp();
  void ShowChooser();
  void ShowIpPop();
  void ShowChoiceButtons(bool show);
  bool SeveralConsoles() const;

  void OnVersionReply(const proto::VersionReply& reply);
  void CheckVersion(const proto::VersionReply& reply);
  void RunUpdate();
  void UnzipExamPackage(const std::string& path);
  void ExportAnswers();
  void StartDownload();
  void StartUploadWait();
  // Stops the upload worker, waits for it and starts it again (the
  // console cancelled its reconnection wait); on a worker thread.
  void RestartUploadWorker(std::stop_token stop);

  // Work that runs to its own end; joined with the rest when the window goes.
  template <class F>
  void RunThread(F work) {
    m_threads.Start([work = std::move(work)](std::stop_token) { work(); });
  }

  void SoundCheckTimerProc();
  void RecordCheckTimerProc();
  void RunSoundCheck(UINT_PTR timer, SoundCheck& check, int level);
  void ShowSoundWarning();

  void OnLogin();
  void OnLoginWaitTick();
  void OnLoginReply(const proto::LoginReply& reply);
  void TakeAccount(const proto::LoginReply& reply);
  void ShowClass(const std::string& className);
  static std::string CheckMessagePath();
  void PlayCheckMessage();
  void OnMultiLogin(const proto::AccountList& list);
  void OnSelectAccount(const std::string& uname);
  void OnConfirmAccount();
  void OnCancelAccount();
  void OnConfirmReply(const proto::LoginReply& reply);
  void AfterAccount();
  void OnExamInfo(const proto::ExamInfo& info);
  void ResumeKeptLogin(const proto::ExamInfo& info);
  void ReturnToSession();
  int RequeueAskedPackages();
  bool TakeSeatPaper(const proto::ExamInfo& info);
  void OpenExamOncePaperCame();
  void KeepLogin();
  void Logout();
  void ToLoginPage();
  void OnSeatOk();
  void SetSeatNo(int32_t seat);
  void OnSeatGiven(int32_t seat);
  void QuitCheck();
  void Warn(const std::string& text);
  void RunDeviceTestPage();
  void RunExamPage();
  void RunConsult();
  void RefreshConsult();
  // Closes the review window and the one it replaced.
  void CloseConsultWindows();
  void ApplyPageView(int32_t page);
  void ShowUploadsOnEndPage();
  void PlaceSeatPane();
  static void PlaceFloating(CControlUI& control, const RECT& at);
  HWND FrontWindow() const;
  void PlaceWindow(HWND window);
  void HoldLockDown(HWND front);

  CControlUI* Find(const char* name) { return m_pm.FindControl(name); }
  void SetVisible(const char* name, bool visible);
  void SetText(const char* name, const std::string& text);

  StudentSession& m_session;
  // The login kept by an earlier run of the client, until the console's
  // first exam information decides whether it is this session's.
  std::optional<KeptLogin> m_keptLogin;
  bool m_resumed = false;  // taken up: the page after the seat is the session's
  // The console asked for every package again before the taken-up login was
  // back in its session: the return sends them.
  bool m_packagesAskedBeforeReturn = false;
  bool m_awaitingPaper = false;  // the exam window waits for the console to name the seat's paper
  std::map<std::string, proto::AccountEntry> m_accounts;
  std::string m_selectedAccount;
  bool m_uploading = false;
  bool m_endPageWaits = false;  // packages were still on their way when the end page opened
  // Back on a new connection after the session's end with answers still to
  // send: the logout that follows the end waits until the console has them.
  bool m_logoutOnceSent = false;
  int32_t m_seatAsked = 0;  // the seat the last seat check asked the console for
  int m_loginWaitSeconds = 0;
  int m_unzipRetries = 0;
  HWND m_prevConsultWnd = 0;  // the review window the current one replaced
  HWND m_front = 0;           // the session window in front of this one, 0 when none
  SoundCheck m_soundCheck;    // timer 5000, playback
  SoundCheck m_recordCheck;   // timer 5002, recording
  OwnedThreads m_threads;     // every worker this window starts
};
