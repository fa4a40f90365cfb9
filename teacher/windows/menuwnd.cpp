/*
 * Opens a list from a skin at a given point and turns a click on an item into a notification sent
 * through the owner control's manager. m_pOwner is also the gate for this: Init sets it and the
 * first click clears it. SetItemsEnabled needs the list found by Init and does nothing before
 * that.
 */
#include "teacher/windows/menuwnd.h"

#include "teacher/foundation/globalstate.h"

std::atomic<int> g_practiceMode{0};

void CMenuWnd::Init(CControlUI* owner, POINT pt) {
  m_pOwner = owner;
  HWND ownerWnd = owner->GetManager() ? owner->GetManager()->GetPaintWindow() : 0;
  if (!Create(ownerWnd, "CMenuWin", WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE)) return;
  ::ClientToScreen(ownerWnd, &pt);
  ::SetWindowPos(m_hWnd, 0, pt.x, pt.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  m_pLayout = m_pm.FindControl("verticalLayout");
  m_pList = static_cast<CListUI*>(m_pm.FindControl("menuList"));
  m_pPaperItem = m_pm.FindControl("menu_paperSendMgr");
  if (m_pPaperItem) FitPaperItem();
  // The menu takes the focus once shown, since OnKillFocus can close it only after it has had the
  // focus.
  ShowWindow(true, true);
  ::SetFocus(m_hWnd);
}

// The paper-distribution item is offered only for an exam with several
// papers (mode "41"); the menu grows by its row then.
void CMenuWnd::FitPaperItem() {
  bool several = g_modeType.Get() == "41";
  // Mode "41" gives a client height of 287 instead of 233, and the item's grandparent grows from
  // 240 to 280 with it.
  ResizeClient(176, several ? 287 : 233);
  CControlUI* parent = m_pPaperItem->GetParent();
  if (parent && parent->GetParent()) parent->GetParent()->SetFixedHeight(several ? 280 : 240);
  m_pPaperItem->SetVisible(several);
}

void CMenuWnd::SetItemsEnabled(const std::vector<bool>& flags) {
  if (!m_pList) return;
  // Stops at the shorter of flags and items. The choice between the two start items is made in
  // this loop too, so it reaches only items that have a flag.
  for (int i = 0; i < static_cast<int>(flags.size()) && i < m_pList->GetCount(); ++i) {
    CControlUI* item = m_pList->GetItemAt(i);
    item->SetEnabled(flags[i]);
    bool exam = g_practiceMode.load() == 0;
    if (item->GetName() == "menu_startExam")
      item->SetVisible(exam);
    else if (item->GetName() == "menu_startPractice")
      item->SetVisible(!exam);
  }
}

void CMenuWnd::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_ITEMSELECT) {
    Close(1);
  } else if (msg.sType == DUI_MSGTYPE_ITEMCLICK && m_pOwner && msg.pSender) {
    CControlUI* owner = m_pOwner;
    m_pOwner = nullptr;  // only the first click is passed on
    if (CPaintManagerUI* pm = owner->GetManager())
      pm->SendNotify(owner, std::string(msg.pSender->GetName()), reinterpret_cast<WPARAM>(owner), 0, true);
  }
  WindowImplBase::Notify(msg);
}

LRESULT CMenuWnd::OnKillFocus(UINT, WPARAM, LPARAM, bool& bHandled) {
  Close(1);
  bHandled = true;
  return 0;
}

void CMenuWnd::OnFinalMessage(HWND hWnd) {
  WindowImplBase::OnFinalMessage(hWnd);
  delete this;
}
