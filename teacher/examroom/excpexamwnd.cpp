/*
 * Shows the figures of an interrupted session in a modal window and turns its two buttons into the
 * teacher's answer. ShowModal stores the figures before creating the window, and InitWindow puts
 * them into the labels.
 */
#include "teacher/examroom/excpexamwnd.h"

#include "teacher/network/examroomstate.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/foundation/msgcb.h"

UINT CExcpExamWnd::ShowModal(const ExcpExamInfo& info) {
  m_info = info;
  HWND parent = m_pOwner && m_pOwner->GetManager() ? m_pOwner->GetManager()->GetPaintWindow() : 0;
  if (!Create(parent, "CExcpExamWnd", WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_OVERLAPPEDWINDOW,
              0)) {
    // The object is gone after this, so the caller may use only the returned 0, which differs from
    // the 2 of a declined offer.
    delete this;
    return 0;
  }
  return CWindowWnd::ShowModal();
}

void CExcpExamWnd::InitWindow() {
  auto set = [this](const char* name, const std::string& text) {
    // A label the skin does not have is skipped.
    if (CControlUI* c = m_pm.FindControl(name)) c->SetText(text);
  };
  set("teacher_name", m_info.teacherName);
  set("paper_name", m_info.title);
  set("excp_exam_num", std::to_string(m_info.examNum));
  set("finish_num", std::to_string(m_info.finishNum));
  set("unfinish_num", std::to_string(m_info.unfinishNum));
  set("total_num", std::to_string(m_info.totalNum));
}

void CExcpExamWnd::Notify(TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  // Posted rather than sent, so this click handler returns before the exam room hides or closes
  // the window.
  if (msg.pSender->GetName() == "confirmBtn") {
    ::PostMessage(g_hListWnd.load(), WM_LISTWND_CB, RestoreExamCb, 0);
  } else if (msg.pSender->GetName() == "cancelBtn") {
    g_isRestoreDeclined = false;  // set by the exam room from the result
    Close(2);
  }
}

void CExcpExamWnd::OnFinalMessage(HWND hWnd) {
  CBaseWnd::OnFinalMessage(hWnd);
  // The base class still needs the object, so deleting comes last.
  delete this;
}
