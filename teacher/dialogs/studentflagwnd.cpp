/*
 * Offers the words of the two status tables in combo boxes and turns the two choices into one
 * posted result. CreateWnd stores the receiver and the students first, then InitWindow fills the
 * controls from them. Notify leads OK and cancel to PostResult, which builds the payload, and
 * closes the window afterwards. Key 0 means "nothing chosen" throughout, which works because
 * InitWindow never offers it.
 */
#include "teacher/dialogs/studentflagwnd.h"

#include <cstdlib>
#include <memory>

#include "platform/win/payload.h"
#include "protocol/statusword.h"
#include "teacher/dialogs/studentflagresult.h"

namespace {

// The key travels as decimal text in the item's user data, so the position in the combo need not
// match the key; ChosenKey reads it back.
void AddItem(CComboUI* combo, int key, const std::string& text) {
  auto* item = new CListLabelElementUI();
  item->SetText(text);
  item->SetUserData(std::to_string(key));
  combo->Add(item);
}

// The chosen item's key, 0 when nothing is chosen.
int ChosenKey(CComboUI* combo) {
  const int sel = combo ? combo->GetCurSel() : -1;
  if (sel < 0) return 0;
  return std::atoi(combo->GetItemAt(sel)->GetUserData().c_str());
}

}  // namespace

HWND CStudentFlagWnd::CreateWnd(HWND notifyWnd, UINT notifyMsg, WPARAM notifyWParam, std::vector<StudentData> students,
                                bool batch) {
  m_notifyWnd = notifyWnd;
  m_notifyMsg = notifyMsg;
  m_notifyWParam = notifyWParam;
  m_students = std::move(students);
  m_batch = batch;
  return CBaseWnd::CreateWnd(notifyWnd);
}

void CStudentFlagWnd::InitWindow() {
  CControlUI* uname = m_pm.FindControl("unameLab");
  CControlUI* realName = m_pm.FindControl("realNameLab");
  m_pFlagLab = m_pm.FindControl("stuFlagLab");
  m_pHandleLab = m_pm.FindControl("handleStLab");
  m_pFlagCb = static_cast<CComboUI*>(m_pm.FindControl("stuFlagCb"));
  m_pHandleCb = static_cast<CComboUI*>(m_pm.FindControl("handleStCb"));
  // The name labels suit a single student only; the empty test also protects the front() calls
  // below.
  const bool one = !m_batch && !m_students.empty();
  if (uname) {
    uname->SetVisible(one);
    if (one) uname->SetText("Vudaze号：" + m_students.front().unameStr);
  }
  if (realName) {
    realName->SetVisible(one);
    if (one) realName->SetText("姓名：" + m_students.front().realNameStr);
  }
  // "Normal" is set by neither combo, and the handling of an imported
  // package (the last key) is never chosen here.
  for (const auto& [key, word] : StuFlagMap)
    if (key != 0 && m_pFlagCb) AddItem(m_pFlagCb, key, word);
  // rbegin() needs a non-empty table, hence the 0. With keys 0 to 3, for example, the combo offers
  // 1 and 2.
  const int lastHandling = HandleStatusMap.empty() ? 0 : HandleStatusMap.rbegin()->first;
  for (const auto& [key, word] : HandleStatusMap)
    if (key != 0 && key != lastHandling && m_pHandleCb) AddItem(m_pHandleCb, key, word);
  if (m_pFlagLab) m_pFlagLab->SetText("");
  if (m_pHandleLab) m_pHandleLab->SetText("");
}

void CStudentFlagWnd::Notify(TNotifyUI& msg) {
  const std::string name = msg.pSender ? msg.pSender->GetName() : std::string();
  if (msg.sType == DUI_MSGTYPE_CLICK) {
    if (name == "okBtn") {
      OnOk();
    } else if (name == "cancelBtn") {
      PostResult(false, 0, 0);
      Close(2);
    }
  } else if (msg.sType == DUI_MSGTYPE_ITEMSELECT) {
    if (msg.pSender == m_pFlagCb && m_pFlagLab) m_pFlagLab->SetText("");
    if (msg.pSender == m_pHandleCb && m_pHandleLab) m_pHandleLab->SetText("");
  }
}

void CStudentFlagWnd::OnOk() {
  const int flag = ChosenKey(m_pFlagCb);
  const int handling = ChosenKey(m_pHandleCb);
  // Both choices are tested before the return, so two missing choices show both prompts at once.
  if (flag == 0 && m_pFlagLab) m_pFlagLab->SetText("请设置标志");
  if (handling == 0 && m_pHandleLab) m_pHandleLab->SetText("请设置处理");
  if (flag == 0 || handling == 0) return;
  PostResult(true, flag, handling);
  Close(1);
}

void CStudentFlagWnd::PostResult(bool confirmed, int flag, int handling) {
  auto result = std::make_unique<StudentFlagResult>();
  result->confirmed = confirmed;
  // This is set on cancel too, so the receiver has to look at confirmed first.
  result->endExam = m_batch;
  if (confirmed) {
    // The marks go into a copy; m_students stays as the opener passed it.
    result->students = m_students;
    for (StudentData& s : result->students) {
      s.flagSt = flag;
      s.handleSt = handling;
    }
  }
  PostPayload(m_notifyWnd, m_notifyMsg, m_notifyWParam, std::move(result));
}

LRESULT CStudentFlagWnd::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  if (m_pFlagCb) m_pFlagCb->RemoveAll();
  if (m_pHandleCb) m_pHandleCb->RemoveAll();
  return CBaseWnd::OnDestroy(uMsg, wParam, lParam, bHandled);
}

void CStudentFlagWnd::OnFinalMessage(HWND hWnd) {
  CBaseWnd::OnFinalMessage(hWnd);
  // Nothing may touch a member after this, so the base class call comes first.
  delete this;
}
