// CConsultWnd: the student's score review. It shows the web service's score
// page for this exam and student, downloads each audio the page plays once
// into a cache beside the program, and tells the page when it has played.
// UI thread only.
#pragma once

#include <string>

#include "Student/sessionstate.h"
#include "Student/v8jshandler.h"
#include "platform/ui/ui.h"

class CCefBrowserEventHandler;

constexpr UINT kWmConsultLoadError = 1132;
constexpr UINT kWmConsultPlayEnd = 1133;

// The score page's address with the token; never logged as it is.
std::string ScoreDetailUrl(const std::string& base, const std::string& examId, const std::string& uid,
                           const std::string& token);
// The address with its token replaced by "***", for the log.
std::string UrlForLog(const std::string& url);
// The cache file of an audio address: uid, "_", a hash of the whole address
// and the extension of its last part, so that two addresses never share one.
std::string AudioCacheName(const std::string& uid, const std::string& url);

class CConsultWnd : public WindowImplBase {
 public:
  explicit CConsultWnd(const StudentSession& session = TheStudentSession()) : session_(session) {}
  // Makes the window over owner's window and runs it modally.
  static UINT Run(CPaintManagerUI& owner, const StudentSession& session);
  // The folder the audio is cached in.
  static std::string CacheDir();

 protected:
  CDuiString GetSkinFile() override { return "consult_wnd.xml"; }
  LPCTSTR GetWindowClassName() const override { return "考试机"; }
  void OnFinalMessage(HWND hWnd) override;
  void Notify(TNotifyUI& msg) override;
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

 private:
  void OnWindowInit();
  void OnStartPlay(std::unique_ptr<JsPlayRequest> request);
  bool DownloadAudio(const std::string& url, const std::string& path);
  void OnPlayEnd();
  void ShowFailurePage();
  void FitPageToPlace();
  // Plays the cached file; its end comes back as kWmConsultPlayEnd.
  void PlayReviewAudio(const std::string& path);

  const StudentSession& session_;
  CCefBrowserEventHandler* handler_ = nullptr;
};
