// CDownloadWnd: the progress window of the exam-paper download. Its opener
// allocates it, runs it modally and closes it; it deletes itself once its
// window is gone.
#pragma once

#include "teacher/windows/windowkind.h"

class CDownloadWnd : public CBaseWnd {
 public:
  CDownloadWnd() : CBaseWnd(kConsoleWindow) {}
  LPCTSTR GetWindowClassName() const override { return "CDownloadWnd"; }
  CDuiString GetSkinFile() override { return "download_wnd.xml"; }
  void InitWindow() override;
  // The percentage as "<n>%" and as the bar's value.
  void SetProgress(int percent);

 protected:
  void OnFinalMessage(HWND hWnd) override;

 private:
  CLabelUI* m_pLab = nullptr;
  CProgressUI* m_pPro = nullptr;
};
