#include "Student/restartnotice.h"

#include <algorithm>

const char* const kRestartNoticeText = "考试程序多次异常退出，请举手告知监考老师。";

namespace {

constexpr UINT_PTR kPauseTimer = 1;

}  // namespace

bool CRestartNoticeWnd::ShowModal() {
  // A failed creation has already deleted this object.
  if (!Create(0, GetWindowClassName(), WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_OVERLAPPEDWINDOW,
              0))
    return false;
  if (CControlUI* text = m_pm.FindControl("msgText")) text->SetText(kRestartNoticeText);
  const bool waitsForTheTeacher = m_pause.count() <= 0;
  if (CControlUI* waiting = m_pm.FindControl("waitLab")) waiting->SetVisible(!waitsForTheTeacher);
  if (CControlUI* button = m_pm.FindControl("restartBtn")) button->SetVisible(waitsForTheTeacher);
  if (!waitsForTheTeacher) {
    const auto ms = std::min<std::chrono::milliseconds::rep>(m_pause.count(), UINT32_MAX);
    ::SetTimer(m_hWnd, kPauseTimer, static_cast<UINT>(ms));
  }
  ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  CWindowWnd::ShowModal();
  return true;
}

void CRestartNoticeWnd::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender && msg.pSender->GetName() == "restartBtn") Close(1);
  WindowImplBase::Notify(msg);
}

LRESULT CRestartNoticeWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM, bool& bHandled) {
  bHandled = false;
  if (uMsg == WM_TIMER && wParam == kPauseTimer) {
    ::KillTimer(m_hWnd, kPauseTimer);
    Close(1);
    bHandled = true;
  }
  return 0;
}

LRESULT CRestartNoticeWnd::OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  if ((wParam & 0xFFF0) == SC_CLOSE) {
    bHandled = true;
    return 0;
  }
  return WindowImplBase::OnSysCommand(uMsg, wParam, lParam, bHandled);
}

void CRestartNoticeWnd::OnFinalMessage(HWND hWnd) {
  WindowImplBase::OnFinalMessage(hWnd);
  delete this;
}
