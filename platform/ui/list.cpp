#include "platform/ui/list.h"

#include <cairo.h>

#include <cstdlib>

#include "platform/ui/paintmanager.h"
#include "platform/ui/render.h"

// ---- Header -----------------------------------------------------------------------------

CListHeaderItemUI::CListHeaderItemUI() { m_uTextStyle = DT_VCENTER | DT_SINGLELINE | DT_CENTER; }

void* CListHeaderItemUI::GetInterface(const std::string& name) {
  if (name == "ListHeaderItem") return this;
  return CLabelUI::GetInterface(name);
}

CListHeaderUI::CListHeaderUI() { m_cxyFixed.cy = 0; }

void* CListHeaderUI::GetInterface(const std::string& name) {
  if (name == "ListHeader") return this;
  return CHorizontalLayoutUI::GetInterface(name);
}

SIZE CListHeaderUI::EstimateSize(SIZE szAvailable) {
  SIZE sz = m_cxyFixed;
  if (sz.cy == 0) {
    // As high as the highest column title.
    for (CControlUI* c : m_items) sz.cy = std::max<long>(sz.cy, c->EstimateSize(szAvailable).cy);
    if (sz.cy == 0) sz.cy = 32;
  }
  return sz;
}

// ---- Rows ---------------------------------------------------------------------------------

bool IListItemUI::Select(bool bSelect) {
  m_bSelected = bSelect;
  return true;
}

bool IListItemUI::HandleRowEvent(CControlUI* self, TEventUI& event) {
  if (!self->IsEnabled()) return false;
  switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
      if (self->GetManager()) self->GetManager()->SendNotify(self, DUI_MSGTYPE_ITEMCLICK);
      if (m_pOwner) m_pOwner->OnRowButtonDown(self, m_iIndex);
      return true;
    case UIEVENT_RBUTTONDOWN:
      if (m_pOwner) m_pOwner->OnRowButtonDown(self, m_iIndex);
      return true;
    case UIEVENT_CONTEXTMENU:
      if (m_pOwner) m_pOwner->OnRowContextMenu(self, m_iIndex, event);
      return true;
    case UIEVENT_MOUSEENTER:
      m_bHot = true;
      self->Invalidate();
      return true;
    case UIEVENT_MOUSELEAVE:
      m_bHot = false;
      self->Invalidate();
      return true;
    case UIEVENT_SCROLLWHEEL:
      if (m_pOwner) m_pOwner->GetList()->DoEvent(event);
      return true;
    default:
      return false;
  }
}

void IListItemUI::PaintRowBk(CControlUI* self, cairo_t* cr) {
  DWORD_COLOR color = self->GetBkColor();
  if (m_pOwner) {
    if (m_bSelected && m_pOwner->GetSelectedItemBkColor())
      color = m_pOwner->GetSelectedItemBkColor();
    else if (m_bHot && m_pOwner->GetHotItemBkColor())
      color = m_pOwner->GetHotItemBkColor();
    else if (!color)
      color = m_pOwner->GetItemBkColor();
  }
  if (color) CRenderEngine::DrawColor(cr, self->GetPos(), color);
  if (m_pOwner && m_pOwner->GetLineColor()) {
    RECT line = self->GetPos();
    line.top = line.bottom - 1;
    CRenderEngine::DrawColor(cr, line, m_pOwner->GetLineColor());
  }
}

void* CListContainerElementUI::GetInterface(const std::string& name) {
  if (name == "ListItem" || name == "ListContainerElement") return this;
  return CHorizontalLayoutUI::GetInterface(name);
}

bool CListContainerElementUI::Select(bool bSelect) {
  IListItemUI::Select(bSelect);
  Invalidate();
  return true;
}

bool CListContainerElementUI::Activate() {
  if (!CControlUI::Activate()) return false;
  if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMCLICK);
  if (m_pOwner) m_pOwner->SelectItem(m_iIndex, false, true);
  return true;
}

void CListContainerElementUI::DoEvent(TEventUI& event) {
  if (HandleRowEvent(this, event)) return;
  CHorizontalLayoutUI::DoEvent(event);
}

void CListContainerElementUI::PaintBkColor(cairo_t* cr) { PaintRowBk(this, cr); }

SIZE CListContainerElementUI::EstimateSize(SIZE szAvailable) {
  SIZE sz = CHorizontalLayoutUI::EstimateSize(szAvailable);
  if (sz.cy == 0) sz.cy = 33;
  return sz;
}

bool CListContainerElementUI::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "selected") {
    m_bSelected = ParseBool(value);
    return true;
  }
  return CHorizontalLayoutUI::SetAttribute(name, value);
}

bool CListLabelElementUI::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "selected") {
    m_bSelected = ParseBool(value);
    return true;
  }
  return CLabelUI::SetAttribute(name, value);
}

CListLabelElementUI::CListLabelElementUI() { m_uTextStyle = DT_VCENTER | DT_SINGLELINE; }

void* CListLabelElementUI::GetInterface(const std::string& name) {
  if (name == "ListItem" || name == "ListLabelElement") return this;
  return CLabelUI::GetInterface(name);
}

bool CListLabelElementUI::Select(bool bSelect) {
  IListItemUI::Select(bSelect);
  Invalidate();
  return true;
}

bool CListLabelElementUI::Activate() {
  if (!CControlUI::Activate()) return false;
  if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMCLICK);
  if (m_pOwner) m_pOwner->SelectItem(m_iIndex, false, true);
  return true;
}

void CListLabelElementUI::DoEvent(TEventUI& event) {
  if (HandleRowEvent(this, event)) return;
  CLabelUI::DoEvent(event);
}

void CListLabelElementUI::PaintBkColor(cairo_t* cr) { PaintRowBk(this, cr); }

SIZE CListLabelElementUI::EstimateSize(SIZE szAvailable) {
  SIZE sz = CLabelUI::EstimateSize(szAvailable);
  if (sz.cy == 0) sz.cy = 30;
  return sz;
}

DWORD_COLOR CListLabelElementUI::CurrentTextColor() const {
  if (m_pOwner && IsEnabled() && !m_dwTextColor) {
    if (m_bSelected && m_pOwner->GetSelectedItemTextColor()) return m_pOwner->GetSelectedItemTextColor();
    if (m_pOwner->GetItemTextColor()) return m_pOwner->GetItemTextColor();
  }
  return CLabelUI::CurrentTextColor();
}

void* CListTextElementUI::GetInterface(const std::string& name) {
  if (name == "ListTextElement") return this;
  return CListLabelElementUI::GetInterface(name);
}

CDuiString CListTextElementUI::GetText(int iIndex) const {
  if (iIndex < 0 || iIndex >= static_cast<int>(m_texts.size())) return "";
  return m_texts[static_cast<size_t>(iIndex)];
}

void CListTextElementUI::SetText(int iIndex, const std::string& text) {
  if (iIndex < 0) return;
  if (iIndex >= static_cast<int>(m_texts.size())) m_texts.resize(static_cast<size_t>(iIndex) + 1);
  m_texts[static_cast<size_t>(iIndex)] = text;
  Invalidate();
}

void CListTextElementUI::PaintText(cairo_t* cr) {
  if (!m_pManager) return;
  CListHeaderUI* header = m_pOwner ? m_pOwner->GetHeader() : nullptr;
  UINT style = m_pOwner ? m_pOwner->GetItemTextStyle() : m_uTextStyle;
  int font = m_pOwner && m_pOwner->GetItemFont() >= 0 ? m_pOwner->GetItemFont() : m_iFont;
  for (size_t i = 0; i < m_texts.size(); ++i) {
    RECT rc = m_rcItem;
    if (header && static_cast<int>(i) < header->GetCount()) {
      const RECT& col = header->GetItemAt(static_cast<int>(i))->GetPos();
      rc.left = col.left;
      rc.right = col.right;
    } else if (header) {
      continue;
    }
    rc.left += 4;
    rc.right -= 4;
    CRenderEngine::DrawText(cr, m_pManager, rc, m_texts[i], CurrentTextColor(), font, style | DT_END_ELLIPSIS,
                            m_bShowHtml);
  }
}

// ---- Body ---------------------------------------------------------------------------------

void CListBodyUI::DoEvent(TEventUI& event) {
  if (event.Type == UIEVENT_CONTEXTMENU && m_pOwner) {
    m_pOwner->DoEvent(event);
    return;
  }
  CVerticalLayoutUI::DoEvent(event);
}

// ---- List ---------------------------------------------------------------------------------

CListUI::CListUI() : m_pHeader(new CListHeaderUI), m_pList(new CListBodyUI(this)) {
  m_pList->EnableScrollBar(true, false);
  CVerticalLayoutUI::AddAt(m_pHeader, 0);
  CVerticalLayoutUI::AddAt(m_pList, 1);
}

void* CListUI::GetInterface(const std::string& name) {
  if (name == "List") return this;
  return CVerticalLayoutUI::GetInterface(name);
}

CControlUI* CListUI::GetItemAt(int iIndex) const { return m_pList->GetItemAt(iIndex); }

int CListUI::GetItemIndex(CControlUI* pControl) const { return m_pList->GetItemIndex(pControl); }

int CListUI::GetCount() const { return m_pList->GetCount(); }

void CListUI::Reindex(int from) {
  for (int i = std::max(0, from); i < m_pList->GetCount(); ++i) {
    if (auto* row = dynamic_cast<IListItemUI*>(m_pList->GetItemAt(i))) row->SetIndex(i);
  }
}

bool CListUI::SetItemIndex(CControlUI* pControl, int iIndex) {
  int from = m_pList->GetItemIndex(pControl);
  if (from < 0) return false;
  CControlUI* selected = m_iCurSel >= 0 ? m_pList->GetItemAt(m_iCurSel) : nullptr;
  if (!m_pList->SetItemIndex(pControl, iIndex)) return false;
  Reindex(0);
  if (selected) m_iCurSel = m_pList->GetItemIndex(selected);
  return true;
}

bool CListUI::Add(CControlUI* pControl) { return AddAt(pControl, GetCount()); }

bool CListUI::AddAt(CControlUI* pControl, int iIndex) {
  if (!pControl) return false;
  if (pControl->GetInterface("ListHeader")) {
    // A header from the skin replaces the built-in one.
    CVerticalLayoutUI::Remove(m_pHeader);
    m_pHeader = static_cast<CListHeaderUI*>(pControl);
    return CVerticalLayoutUI::AddAt(m_pHeader, 0);
  }
  if (pControl->GetInterface("ListHeaderItem")) return m_pHeader->Add(pControl);
  if (!m_pList->AddAt(pControl, iIndex)) return false;
  if (auto* row = dynamic_cast<IListItemUI*>(pControl)) row->SetOwner(this);
  if (m_iCurSel >= iIndex) ++m_iCurSel;
  Reindex(iIndex);
  return true;
}

bool CListUI::Remove(CControlUI* pControl, bool bDoNotDestroy) {
  int i = m_pList->GetItemIndex(pControl);
  if (i < 0) return false;
  return RemoveAt(i, bDoNotDestroy);
}

bool CListUI::RemoveAt(int iIndex, bool bDoNotDestroy) {
  if (!m_pList->RemoveAt(iIndex, bDoNotDestroy)) return false;
  if (m_iCurSel == iIndex)
    m_iCurSel = -1;
  else if (m_iCurSel > iIndex)
    --m_iCurSel;
  Reindex(iIndex);
  return true;
}

void CListUI::RemoveAll() {
  m_iCurSel = -1;
  m_pList->RemoveAll();
}

bool CListUI::SelectItem(int iIndex, bool bTakeFocus, bool bTriggerEvent) {
  if (iIndex < -1 || iIndex >= GetCount()) return false;
  if (iIndex == m_iCurSel) return true;
  int old = m_iCurSel;
  if (old >= 0)
    if (auto* row = dynamic_cast<IListItemUI*>(GetItemAt(old))) row->Select(false);
  m_iCurSel = iIndex;
  if (iIndex >= 0) {
    if (auto* row = dynamic_cast<IListItemUI*>(GetItemAt(iIndex))) row->Select(true);
    EnsureVisible(iIndex);
    if (bTakeFocus && m_pManager) GetItemAt(iIndex)->SetFocus();
  }
  if (bTriggerEvent && m_pManager)
    m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, static_cast<WPARAM>(iIndex), old);
  return true;
}

void CListUI::EnsureVisible(int iIndex) {
  CControlUI* row = GetItemAt(iIndex);
  if (!row || m_pList->GetHeight() == 0) return;
  RECT body = m_pList->GetPos();
  RECT rc = row->GetPos();
  SIZE pos = m_pList->GetScrollPos();
  if (rc.top < body.top)
    pos.cy -= body.top - rc.top;
  else if (rc.bottom > body.bottom)
    pos.cy += rc.bottom - body.bottom;
  m_pList->SetScrollPos(pos);
}

SIZE CListUI::GetScrollPos() const { return m_pList->GetScrollPos(); }
void CListUI::SetScrollPos(SIZE szPos) { m_pList->SetScrollPos(szPos); }
SIZE CListUI::GetScrollRange() const { return m_pList->GetScrollRange(); }

void CListUI::OnRowButtonDown(CControlUI* row, int index) {
  (void)row;
  SelectItem(index, false, true);
}

void CListUI::OnRowContextMenu(CControlUI* row, int index, TEventUI& event) {
  (void)row;
  (void)index;
  DoEvent(event);
}

void CListUI::DoEvent(TEventUI& event) {
  if (event.Type == UIEVENT_CONTEXTMENU) {
    if (m_pManager)
      m_pManager->SendNotify(this, DUI_MSGTYPE_MENU, event.wParam, MAKELPARAM(event.ptMouse.x, event.ptMouse.y));
    return;
  }
  if (event.Type == UIEVENT_SCROLLWHEEL) {
    m_pList->DoEvent(event);
    return;
  }
  CVerticalLayoutUI::DoEvent(event);
}

bool CListUI::SetAttribute(const std::string& name, const std::string& value) {
  DWORD_COLOR color;
  auto colorAttr = [&](DWORD_COLOR* out) {
    if (!ParseColor(value, &color)) return false;
    *out = color;
    Invalidate();
    return true;
  };
  if (name == "header")
    m_pHeader->SetVisible(value != "hidden" && value != "false");
  else if (name == "headerbkcolor")
    return colorAttr(&color) && (m_pHeader->SetBkColor(color), true);
  else if (name == "itemtextcolor")
    return colorAttr(&m_dwItemTextColor);
  else if (name == "itembkcolor")
    return colorAttr(&m_dwItemBkColor);
  else if (name == "itemselectedbkcolor")
    return colorAttr(&m_dwSelectedBkColor);
  else if (name == "itemselectedtextcolor")
    return colorAttr(&m_dwSelectedTextColor);
  else if (name == "itemhotbkcolor")
    return colorAttr(&m_dwHotBkColor);
  else if (name == "itemlinecolor")
    return colorAttr(&m_dwLineColor);
  else if (name == "itemfont")
    m_iItemFont = std::atoi(value.c_str());
  else if (name == "itemalign") {
    m_uItemTextStyle &= ~(DT_CENTER | DT_RIGHT);
    if (value == "center")
      m_uItemTextStyle |= DT_CENTER;
    else if (value == "right")
      m_uItemTextStyle |= DT_RIGHT;
    else if (value != "left")
      return false;
  } else if (name == "vscrollbar")
    m_pList->EnableScrollBar(ParseBool(value), false);
  else if (name == "childpadding")
    m_pList->SetChildPadding(std::atoi(value.c_str()));
  else
    return CVerticalLayoutUI::SetAttribute(name, value);
  return true;
}
