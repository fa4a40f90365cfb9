/*
 * Shows a percentage in a label and a bar; InitWindow finds both before setting 0, because
 * SetProgress skips a control not yet found.
 */
#include "teacher/windows/downloadwnd.h"

void CDownloadWnd::InitWindow() {
  m_pLab = static_cast<CLabelUI*>(m_pm.FindControl("downloadLab"));
  m_pPro = static_cast<CProgressUI*>(m_pm.FindControl("downloadPro"));
  SetProgress(0);
}

void CDownloadWnd::SetProgress(int percent) {
  if (m_pLab) m_pLab->SetText(std::to_string(percent) + "%");
  if (m_pPro) m_pPro->SetValue(percent);
}

void CDownloadWnd::OnFinalMessage(HWND hWnd) {
  CBaseWnd::OnFinalMessage(hWnd);
  delete this;
}
