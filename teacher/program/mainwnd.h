// CMainWnd: the console's login window. It cleans the program folder,
// checks for updates, starts the classroom network on its chain of ports,
// lets the teacher pick the school and an account, signs the teacher in and
// hands over to the exam-room window. Destroying it ends the message loop.
#pragma once

#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "teacher/windows/windowkind.h"
#include "teacher/replies/updatecheck.h"

class CPlaceWnd;
class CUserWnd;
struct CurlRequest;

// Private messages of the login window (posted by its own worker threads).
constexpr UINT WM_AVATAR_DONE = WM_USER + 1101;  // wParam 1: the picture is there
constexpr UINT WM_UPDATE_DONE = WM_USER + 1102;  // wParam: UpdateDownloadEnd

enum UpdateDownloadEnd : WPARAM {
  kConsolePackageMissing = 0,  // the console package did not arrive
  kInstallerStarted = 1,
  kInstallerNotStarted = 2,
  kStudentPackageOnly = 3,  // only the student package was wanted, and it arrived
};

class CMainWnd : public CBaseWnd {
 public:
  CMainWnd();
  ~CMainWnd() override;

  LPCTSTR GetWindowClassName() const override { return "监考机"; }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  CDuiString GetSkinFile() override { return "login_wnd.xml"; }
  void InitWindow() override;
  LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  LRESULT OnKeyDown(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  bool OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void Notify(TNotifyUI& msg) override;

  void onClick(TNotifyUI& msg);
  void ClickLogin();
  void AfterCheckUpdate();
  void OnPortError();
  void EnterListWnd();
  void ReadHistoryIni();

  // Update check and installer hand-off.
  void StartCheckUpdate();
  void OnCheckUpdateResult(LPARAM lParam);
  void ShowUpdateProgress(WPARAM kind, int percent);
  // The download thread's body; a stop ends it early without the installer.
  static void DownloadUpdateThread(std::stop_token stop, HWND hWnd, std::vector<UpdateItem> list);

  // Teacher login.
  void OnLoginResult(LPARAM lParam);

 private:
  void OnTextChanged();
  void SetLoginButton(bool enabled, const char* text = nullptr);
  void OnLoginClick();
  bool CheckLoginForm();
  void OnAvatarDone(bool ok);
  void FinishLogin();
  void StoreAccount();
  void RunPortCallback(int cb, int port);
  void StartPortStep(int action, int port);
  void OnUpdateDone(WPARAM end);
  void ShowMaskLayer(bool show);
  void TogglePlacePicker();
  void ToggleAccountList();
  void SetPasswordShown(bool shown);
  void TerminateScoringProcess();
  UINT RunVersionNotice();

  CControlUI* m_closeBtn = nullptr;
  CControlUI* m_minBtn = nullptr;
  CControlUI* m_forgetPwdBtn = nullptr;
  CEditUI* m_pwdEdit = nullptr;
  CControlUI* m_nameLab = nullptr;
  CControlUI* m_pwdLab = nullptr;
  CControlUI* m_pwdOpenBtn = nullptr;
  CControlUI* m_pwdCloseBtn = nullptr;
  CButtonUI* m_loginBtn = nullptr;
  CControlUI* m_maskWrap = nullptr;
  CControlUI* m_maskLab = nullptr;

  std::string m_portText;
  bool m_consoleUpdateChosen = false;
  bool m_updateFailed = false;
  bool m_placeOpen = false;
  bool m_userListOpen = false;
  CPlaceWnd* m_placeWnd = nullptr;
  CUserWnd* m_userWnd = nullptr;
  HWND m_installerWnd = 0;

  // Where the sign-in stands: the button takes clicks and typing enables it
  // only while idle; a reply counts only while one is awaited.
  enum class LoginStage { kIdle, kAwaitingReply, kSigningIn };
  LoginStage m_loginStage = LoginStage::kIdle;
  // The reply of the login being completed while its avatar downloads.
  std::string m_loginReply;
  std::string m_avatarUrl;

  // The window's own threads; each is stopped and joined when the window is
  // destroyed (and when a new one of its kind starts).
  std::jthread m_avatarDownload;
  std::jthread m_updateDownload;
};
