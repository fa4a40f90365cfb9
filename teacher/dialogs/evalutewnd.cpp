/*
 * Fills two small result windows and reacts to their buttons. The first takes its figures in the
 * constructor, the second in CreateWnd, which stores them before it makes the window because
 * InitWindow reads them. Clicks reach Notify and end in Close. OnFinalMessage then deletes the
 * object, so both must be allocated with new and left alone once their window is gone.
 */
#include "teacher/dialogs/evalutewnd.h"

#include <algorithm>

#include "platform/win/codepage.h"
#include "teacher/foundation/msgcb.h"

CEvaluteWnd::CEvaluteWnd(EvaluteSummary summary) : CBaseWnd(kConsoleWindow), m_summary(std::move(summary)) {}

int CEvaluteWnd::NameWidth(const std::string& examName) {
  // Widths are measured in the bytes of the name's GBK form (two per
  // Chinese character), as the layout was made for.
  const int bytes = static_cast<int>(GbkByteLength(examName));
  // The integer division comes first: a name of 10 bytes gives (10 / 2 + 1) * 16 = 96, and from 30
  // bytes on the result stays at 256.
  return std::min((bytes / 2 + 1) * 16, 256);
}

void CEvaluteWnd::InitWindow() { FillLabels(); }

void CEvaluteWnd::FillLabels() {
  const int w = NameWidth(m_summary.examName);
  if (CControlUI* space = m_pm.FindControl("space")) {
    // Setting minimum and maximum alike fixes the width: a name 96 wide gives (312 - 96) / 2 =
    // 108.
    space->SetMinWidth((312 - w) / 2);
    space->SetMaxWidth((312 - w) / 2);
  }
  if (CControlUI* name = m_pm.FindControl("exam_name")) {
    name->SetMinWidth(w + 1);
    name->SetMaxWidth(w + 1);
    name->SetText(m_summary.examName);
    name->SetToolTip(m_summary.examName);
  }
  if (CControlUI* c = m_pm.FindControl("exam_num")) c->SetText(std::to_string(m_summary.examNum) + "场");
  if (CControlUI* c = m_pm.FindControl("finish_num")) c->SetText(std::to_string(m_summary.finishNum) + "人");
  if (CControlUI* c = m_pm.FindControl("err_num")) c->SetText(std::to_string(m_summary.errNum) + "人");
}

void CEvaluteWnd::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender && msg.pSender->GetName() == "confirmBtn") Close(1);
}

void CEvaluteWnd::OnFinalMessage(HWND hWnd) {
  CBaseWnd::OnFinalMessage(hWnd);
  delete this;
}

HWND CEvaluteWndEx::CreateWnd(HWND owner, int kind, std::string text) {
  m_owner = owner;
  m_kind = kind;
  m_text = std::move(text);
  return CBaseWnd::CreateWnd(owner);
}

std::string CEvaluteWndEx::FinishedText(const std::string& examName, int32_t examNum, int32_t finishNum,
                                        int32_t errNum) {
  return "<f 2>" + examName + "/第" + std::to_string(examNum) + "场 <n>" + std::to_string(finishNum) + "人评分完成，" +
         std::to_string(errNum) + "人评分异常</f>";
}

void CEvaluteWndEx::InitWindow() {
  if (CControlUI* c = m_pm.FindControl("content0")) c->SetText(m_text);
  // Kind 1 leaves only the grades button, kind 2 only "ok"; another kind would hide both.
  if (CControlUI* c = m_pm.FindControl("lookGrade")) c->SetVisible(m_kind == 1);
  if (CControlUI* c = m_pm.FindControl("ok")) c->SetVisible(m_kind == 2);
}

void CEvaluteWndEx::Notify(TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  const std::string name = msg.pSender->GetName();
  if (name == "ok" || name == "closeBtn") {
    Close(2);
  } else if (name == "lookGrade") {
    // The owner may have gone while the prompt was open, so its handle is tested first.
    if (::IsWindow(m_owner)) ::PostMessage(m_owner, WM_LISTWND_CB, StartProxyCb, 0);
    Close(1);
  }
}

void CEvaluteWndEx::OnFinalMessage(HWND hWnd) {
  CBaseWnd::OnFinalMessage(hWnd);
  delete this;
}
