/*
 * Shows one chosen item in a box and lets the user pick another from a pop-up list, the wheel or
 * the arrow keys. The combo keeps the item controls as children, while the pop-up builds its own
 * rows from their texts and reports a choice back by index. Combo and pop-up point at each other,
 * and whichever side ends the link clears its pointer before closing the window. Opening holds
 * tool tips back and each way of closing releases them. The pop-up deletes itself on its final
 * window message, so the combo never deletes it.
 */
#include "platform/ui/combo.h"

#include <cairo.h>

#include <cstdlib>

#include "platform/ui/native.h"
#include "platform/ui/paintmanager.h"
#include "platform/ui/render.h"
#include "platform/ui/window.h"

// The drop-down: a borderless pop-up under the combo with one row per item.
class CComboWnd : public CWindowWnd, public INotifyUI {
 public:
  explicit CComboWnd(CComboUI* owner) : m_pOwner(owner) {}

  // Places the pop-up at the combo's lower left edge, converted from client to screen coordinates,
  // and as wide as the combo. Rows count 30 pixels each plus 2 for the border: 3 items give 92, 10
  // items would give 302 and are cut to the default limit of 150. An empty combo still gets one
  // row's height.
  void Open() {
    CPaintManagerUI* pm = m_pOwner->GetManager();
    RECT rc = m_pOwner->GetPos();
    POINT pt{rc.left, rc.bottom};
    ClientToScreen(pm->GetPaintWindow(), &pt);
    int rows = m_pOwner->GetCount();
    int height = std::min(m_pOwner->GetDropBoxHeight(), std::max(1, rows) * 30 + 2);
    Create(pm->GetPaintWindow(), "", WS_POPUP, WS_EX_TOOLWINDOW, pt.x, pt.y, rc.right - rc.left, height);
    ShowWindow(true, true);
  }

  LPCTSTR GetWindowClassName() const override { return "ComboWnd"; }

  // The owner link is cut before Close, so the loss of focus and the final message that closing
  // brings do not report the end a second time. Index and owner are held in locals because this
  // object may be gone once Close returns. The selection comes last, when the combo already counts
  // as closed.
  void Notify(TNotifyUI& msg) override {
    if (msg.sType == DUI_MSGTYPE_ITEMSELECT && m_pOwner) {
      int index = static_cast<int>(msg.wParam);
      CComboUI* owner = m_pOwner;
      m_pOwner = nullptr;
      owner->OnDropDownClosed();
      Close(IDOK);
      owner->SelectItem(index, false, true);
    }
  }

  // After this neither the loss of focus nor OnFinalMessage calls back into the combo, which may
  // then be destroyed.
  void Detach() { m_pOwner = nullptr; }

 protected:
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    if (uMsg == WM_CREATE) {
      m_pm.Init(m_hWnd, "combo");
      auto* list = new CListUI;
      list->GetHeader()->SetVisible(false);
      list->SetBkColor(0xFFFFFFFF);
      list->SetBorderColor(0xFFCCCCCC);
      list->SetBorderSize(1);
      // The rows are fresh labels with copied texts, since the combo's own items stay its children
      // and cannot belong to two parents. Row order matches item order, so a row's index can be
      // used as the combo's index.
      for (int i = 0; i < m_pOwner->GetCount(); ++i) {
        auto* item = new CListLabelElementUI;
        item->SetText(m_pOwner->GetItemAt(i)->GetText());
        item->SetTextPadding(RECT{8, 0, 4, 0});
        list->Add(item);
      }
      m_pm.AttachDialog(list);
      m_pm.AddNotifier(this);
      list->SelectItem(m_pOwner->GetCurSel(), false, false);
      return 0;
    }
    // Losing the focus dismisses the list without a choice. A null owner means the window is
    // closing already, and the message then goes on to the manager like others.
    if (uMsg == WM_KILLFOCUS && m_pOwner) {
      CComboUI* owner = m_pOwner;
      m_pOwner = nullptr;
      owner->OnDropDownClosed();
      Close(IDCANCEL);
      return 0;
    }
    LRESULT lRes = 0;
    if (m_pm.MessageHandler(uMsg, wParam, lParam, lRes)) return lRes;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
  }

  // The owner is still set here only when the window ended by a way other than a choice, lost
  // focus or Detach; the combo must then drop its pointer before the object goes.
  void OnFinalMessage(HWND) override {
    if (m_pOwner) m_pOwner->OnDropDownClosed();
    delete this;
  }

 private:
  CComboUI* m_pOwner;
  CPaintManagerUI m_pm;
};

CComboUI::CComboUI() { m_cxyFixed.cy = 0; }

// Detaching first keeps the closing window from calling OnDropDownClosed on a combo under
// destruction. The tool tip hold is therefore released here directly.
CComboUI::~CComboUI() {
  if (m_pWindow) {
    m_pWindow->Detach();
    m_pWindow->Close(IDCANCEL);
    if (m_pManager) m_pManager->HoldToolTips(false);
  }
}

// Forgetting the window lets Activate open a new one; the call also ends the tool tip hold that
// Activate began.
void CComboUI::OnDropDownClosed() {
  m_pWindow = nullptr;
  if (m_pManager) m_pManager->HoldToolTips(false);
}

void* CComboUI::GetInterface(const std::string& name) {
  if (name == "Combo") return this;
  return CContainerUI::GetInterface(name);
}

int CComboUI::GetCurSel() const {
  if (m_iCurSel >= 0) return m_iCurSel;
  // An item marked selected in the skin counts until something is chosen.
  for (int i = 0; i < GetCount(); ++i)
    if (auto* row = dynamic_cast<IListItemUI*>(GetItemAt(i)); row && row->IsSelected()) return i;
  return -1;
}

// With nothing selected the index is -1, for which GetItemAt returns null, so the text is empty.
CDuiString CComboUI::GetText() const {
  CControlUI* item = GetItemAt(GetCurSel());
  return item ? item->GetText() : CDuiString();
}

// An index of -1 clears the selection. The old row must be unmarked as well, or GetCurSel would
// find it again by its mark once m_iCurSel is -1. Choosing the current item returns true without
// an event; going from none to item 2 sends wParam 2 and lParam -1.
bool CComboUI::SelectItem(int iIndex, bool bTakeFocus, bool bTriggerEvent) {
  if (iIndex < -1 || iIndex >= GetCount()) return false;
  int old = GetCurSel();
  if (iIndex == old) return true;
  if (auto* row = dynamic_cast<IListItemUI*>(GetItemAt(old))) row->Select(false);
  m_iCurSel = iIndex;
  if (auto* row = dynamic_cast<IListItemUI*>(GetItemAt(iIndex))) row->Select(true);
  if (bTakeFocus) SetFocus();
  Invalidate();
  if (bTriggerEvent && m_pManager)
    m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, static_cast<WPARAM>(iIndex), old);
  return true;
}

// Refuses while a list is open, so there is at most one pop-up. The pointer is stored before Open,
// so callbacks during window creation already see the combo as dropped down.
bool CComboUI::Activate() {
  if (!CControlUI::Activate() || !m_pManager || m_pWindow) return false;
  m_pWindow = new CComboWnd(this);
  m_pManager->HoldToolTips(true);
  m_pWindow->Open();
  if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_DROPDOWN);
  return true;
}

// A detached window does not report its end, so the pointer and the tool tip hold are both cleared
// here.
void CComboUI::CloseDropDown() {
  if (!m_pWindow) return;
  CComboWnd* w = m_pWindow;
  m_pWindow = nullptr;
  w->Detach();
  w->Close(IDCANCEL);
  if (m_pManager) m_pManager->HoldToolTips(false);
}

bool CComboUI::Add(CControlUI* pControl) { return AddAt(pControl, GetCount()); }

bool CComboUI::AddAt(CControlUI* pControl, int iIndex) {
  if (!CContainerUI::AddAt(pControl, iIndex)) return false;
  // An insertion at or before the current item pushes it back: with item 2 current, adding at 1
  // makes it 3. A row that arrives marked as selected becomes current only if no index is set yet.
  if (m_iCurSel >= iIndex) ++m_iCurSel;
  if (auto* row = dynamic_cast<IListItemUI*>(pControl)) {
    row->SetIndex(iIndex);
    if (row->IsSelected() && m_iCurSel < 0) m_iCurSel = iIndex;
  }
  return true;
}

// Goes through this class's RemoveAt, because the base Remove calls the base RemoveAt directly and
// would leave m_iCurSel uncorrected.
bool CComboUI::Remove(CControlUI* pControl, bool bDoNotDestroy) {
  int i = GetItemIndex(pControl);
  return i >= 0 && RemoveAt(i, bDoNotDestroy);
}

bool CComboUI::RemoveAt(int iIndex, bool bDoNotDestroy) {
  if (!CContainerUI::RemoveAt(iIndex, bDoNotDestroy)) return false;
  // Removing the current item leaves no selection; removing an earlier one moves the index down,
  // so 3 becomes 2 when item 1 goes.
  if (m_iCurSel == iIndex)
    m_iCurSel = -1;
  else if (m_iCurSel > iIndex)
    --m_iCurSel;
  return true;
}

void CComboUI::RemoveAll() {
  m_iCurSel = -1;
  CContainerUI::RemoveAll();
}

// The container's SetPos is passed over on purpose, as it would lay the items out across the
// combo.
void CComboUI::SetPos(RECT rc, bool bNeedInvalidate) {
  // The items live in the drop-down; in the combo itself they take no room.
  CControlUI::SetPos(rc, bNeedInvalidate);
  for (CControlUI* c : m_items) c->SetPos(RECT{rc.left, rc.top, rc.left, rc.top}, false);
}

void CComboUI::DoEvent(TEventUI& event) {
  switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
      if (IsEnabled()) Activate();
      return;
    // The selection stops at both ends without wrapping. With none selected, a step forward from
    // -1 reaches item 0, while a step back gives -2 and is dropped. The event ends here even if
    // nothing moves.
    case UIEVENT_SCROLLWHEEL:
      if (IsEnabled() && GetCount() > 0) {
        int next = GetCurSel() + (event.wParam == 1 ? 1 : -1);
        if (next >= 0 && next < GetCount()) SelectItem(next);
      }
      return;
    case UIEVENT_KEYDOWN:
      if (event.chKey == VK_DOWN && GetCurSel() + 1 < GetCount())
        SelectItem(GetCurSel() + 1);
      else if (event.chKey == VK_UP && GetCurSel() > 0)
        SelectItem(GetCurSel() - 1);
      return;
    default:
      CControlUI::DoEvent(event);
  }
}

// Calls the plain control's painting, not the container's, so the child items are not drawn. The
// default right padding of 20 keeps the text clear of the arrow, which spans 17 to 7 pixels from
// the right edge.
void CComboUI::DoPaint(cairo_t* cr, const RECT& rcPaint) {
  CControlUI::DoPaint(cr, rcPaint);
  if (!m_pManager) return;
  CDuiRect rc(m_rcItem);
  rc.Deflate(m_rcTextPadding);
  CRenderEngine::DrawText(cr, m_pManager, rc, GetText(), IsEnabled() ? m_dwTextColor : 0xFFA7A6AA, m_iFont,
                          DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS, false);
  // The drop-down arrow.
  double cx = m_rcItem.right - 12, cy = (m_rcItem.top + m_rcItem.bottom) / 2.0;
  CRenderEngine::SetSourceColor(cr, 0xFF888888);
  cairo_move_to(cr, cx - 5, cy - 2);
  cairo_line_to(cr, cx + 5, cy - 2);
  cairo_line_to(cr, cx, cy + 4);
  cairo_close_path(cr);
  cairo_fill(cr);
}

bool CComboUI::SetAttribute(const std::string& name, const std::string& value) {
  DWORD_COLOR color;
  RECT rc;
  // Only the height counts; the pop-up takes its width from the combo.
  if (name == "dropboxsize") {
    SIZE sz;
    if (!ParseSize(value, &sz)) return false;
    m_nDropHeight = sz.cy;
  } else if (name == "textcolor") {
    if (!ParseColor(value, &color)) return false;
    m_dwTextColor = color;
  } else if (name == "textpadding") {
    if (!ParseRect(value, &rc)) return false;
    m_rcTextPadding = rc;
  } else if (name == "normalimage" || name == "hotimage" || name == "pushedimage") {
    // Hot and pushed images are accepted without effect, so skins that name them still load.
    if (name == "normalimage") SetBkImage(value);
  } else {
    return CContainerUI::SetAttribute(name, value);
  }
  return true;
}
