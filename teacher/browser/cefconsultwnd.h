// CCefConsultWnd: the modal window in which the teacher reviews marked exams
// on the web service's review page and lets the class review them. When the
// page reports its exam (checkData) the window fetches the exam's students,
// stores them once and shows the review bar: open the review login, see who
// logged in, end the review. It downloads and plays the page's recordings.
// Modal result: 1 closed by the teacher, 2 the page failed to load.
#pragma once

#include <memory>
#include <string>

#include "teacher/browser/audiodownload.h"
#include "teacher/foundation/dbrecords.h"
#include "teacher/browser/browserwnd.h"

struct CurlRequest;
struct JsCheckDataRequest;
struct JsPlayRequest;
struct StuLoginRecord;
struct AudioDownloadResult;

class CCefConsultWnd : public CBrowserWnd {
 public:
  CDuiString GetSkinFile() override { return "cef_consult_wnd.xml"; }
  // defaultOp: the review works on the console's exam (g_examIdStr); else on
  // the exam the page reports, kept by the window.
  HWND CreateWnd(HWND parent, bool defaultOp);
  LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  bool OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void Notify(TNotifyUI& msg) override;

  // The review's exam id and its number (the exam key).
  std::string ReviewExamId() const;
  int32_t ExamKey() const;

 protected:
  void MaximizedBrowserSize(const RECT& window, int* width, int* height) const override;
  void OnMaximizedChanged(bool maximized) override;

 private:
  using CBaseWnd::CreateWnd;
  void OnInitWindow();
  void requestStudentList(std::unique_ptr<JsCheckDataRequest> request);
  void sendStudentListRequest();
  void onStudentList(std::unique_ptr<CurlRequest> request);
  void onConsultStuLogin(std::unique_ptr<StuLoginRecord> record);
  void onConsultStuDisconnect(std::unique_ptr<StuLoginRecord> record);
  void onStartPlay(std::unique_ptr<JsPlayRequest> request);
  void onAudioDownloaded(std::unique_ptr<AudioDownloadResult> result);
  void updateConsultBar(bool show);
  void SetLoginSituationText();
  void OnCloseClick();
  void OnSetLoginClick();
  void OnConsultEndClick();
  void OpenLoginSituation();
  void WriteStudent(const std::string& examId, const ConsultStudentData& student);

  CControlUI* consultHtl = nullptr;
  CControlUI* setLoginBtn = nullptr;
  CControlUI* consultEndBtn = nullptr;
  CControlUI* loginSituationBtn = nullptr;
  bool m_bDefaultOp = true;
  std::string m_examId;
  bool m_bListSaved = false;
  int32_t m_studentCount = 0;
  DWORD m_lastClickTick = 0;
  AudioDownloader m_audio;
  // The login situation this window opened, which goes with it.
  HWND m_loginSituation = 0;
};

// The review page's path on the web service.
constexpr const char* kReviewPagePath = "/exam/teacher/selflist";
// The download of a recording gives up after this many seconds.
constexpr long kAudioDownloadSeconds = 30;
// The review window is maximised.
extern bool g_bConsultMaximized;
