// CExportPacksTipsWnd: the small modal notice of the upload-records window.
// Kinds: 0 one session exported (offers to start the separate uploader from
// the kit after a five-second countdown), 1 all sessions exported, 2 an
// upload still running, 3 nothing to upload, 4 nothing to export. The
// opener allocates it with new, calls SetParams, creates it and runs it
// modally: the result is 1 when the uploader reported success, else 2. The
// object deletes itself once its window is gone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/ui.h"
#include "platform/win/process.h"

class CExportPacksTipsWnd : public WindowImplBase {
 public:
  explicit CExportPacksTipsWnd(int kind);
  ~CExportPacksTipsWnd() override;

  LPCTSTR GetWindowClassName() const override { return "ExportPacksTipsWnd"; }
  void OnFinalMessage(HWND hWnd) override;
  void InitWindow() override;
  void Notify(TNotifyUI& msg) override;

  // Before the window is created.
  void SetParams(HWND ownerWnd, int sessionNo, std::string examName, std::string savePath);
  // Kind 1: the sessions that were to be exported and those that were.
  void SetSessions(std::vector<int32_t> sessions, std::vector<int32_t> exported);

  // The message text of the window's kind and parameters.
  std::string MessageText() const;
  // Where the kit keeps the separate uploader.
  static std::string UploaderPath(const std::string& kitFolder);

 protected:
  CDuiString GetSkinFile() override { return "msg_tips_wnd.xml"; }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  void SetupByKind();
  void SetMessage();
  std::string AllSessionsText() const;
  void CountDown();
  void StartUploader();
  // True when the report comes from an uploader this window started.
  bool FromOurUploader() const;

  std::string m_examName;
  std::string m_savePath;
  CLabelUI* content0 = nullptr;
  int m_sessionNo = 0;
  HWND m_ownerWnd = 0;
  CButtonUI* upload = nullptr;
  int m_kind = 0;
  std::vector<int32_t> m_sessions;
  std::vector<int32_t> m_exported;
  std::vector<ProcessId> m_uploaders;  // uploaders started from this window
};
