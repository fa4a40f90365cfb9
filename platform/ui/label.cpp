#include "platform/ui/label.h"

#include <cairo.h>

#include <cstdlib>
#include <sstream>

#include "platform/ui/paintmanager.h"
#include "platform/ui/render.h"

namespace {
// "center|vcenter", "left", "right bottom" ...: sets the given bits of style.
bool ParseAlign(const std::string& value, UINT* style, bool vertical) {
  std::string token;
  std::string v = value;
  for (char& c : v)
    if (c == '|' || c == ',') c = ' ';
  std::istringstream in(v);
  bool any = false;
  while (in >> token) {
    any = true;
    if (token == "left")
      *style &= ~(DT_CENTER | DT_RIGHT);
    else if (token == "center")
      *style = (*style & ~(DT_RIGHT)) | DT_CENTER;
    else if (token == "right")
      *style = (*style & ~(DT_CENTER)) | DT_RIGHT;
    else if (token == "top")
      *style &= ~(DT_VCENTER | DT_BOTTOM);
    else if (token == "vcenter")
      *style = (*style & ~DT_BOTTOM) | DT_VCENTER;
    else if (token == "bottom")
      *style = (*style & ~DT_VCENTER) | DT_BOTTOM;
    else
      return false;
  }
  (void)vertical;
  return any;
}
}  // namespace

// ---- Label --------------------------------------------------------------------------

void* CLabelUI::GetInterface(const std::string& name) {
  if (name == "Label") return this;
  return CControlUI::GetInterface(name);
}

void CLabelUI::SetTextStyle(UINT uStyle) {
  m_uTextStyle = uStyle;
  Invalidate();
}

void CLabelUI::SetTextColor(DWORD_COLOR color) {
  m_dwTextColor = color;
  Invalidate();
}

void CLabelUI::SetDisabledTextColor(DWORD_COLOR color) {
  m_dwDisabledTextColor = color;
  Invalidate();
}

void CLabelUI::SetTextPadding(RECT rc) {
  m_rcTextPadding = rc;
  NeedParentUpdate();
}

void CLabelUI::SetShowHtml(bool bShowHtml) {
  m_bShowHtml = bShowHtml;
  Invalidate();
}

void CLabelUI::SetEndEllipsis(bool on) {
  if (on)
    m_uTextStyle |= DT_END_ELLIPSIS;
  else
    m_uTextStyle &= ~DT_END_ELLIPSIS;
  Invalidate();
}

SIZE CLabelUI::EstimateSize(SIZE szAvailable) {
  SIZE sz = m_cxyFixed;
  if (m_bAutoCalcWidth && m_pManager) {
    SIZE text = CRenderEngine::GetTextSize(m_pManager, m_sText, m_iFont, m_uTextStyle, m_bShowHtml);
    sz.cx = text.cx + m_rcTextPadding.left + m_rcTextPadding.right;
  }
  (void)szAvailable;
  return sz;
}

DWORD_COLOR CLabelUI::CurrentTextColor() const {
  if (!IsEnabled()) {
    if (m_dwDisabledTextColor) return m_dwDisabledTextColor;
    return m_pManager ? m_pManager->GetDefaultDisabledColor() : 0xFFA7A6AA;
  }
  if (m_dwTextColor) return m_dwTextColor;
  return m_pManager ? m_pManager->GetDefaultTextColor() : 0xFF333333;
}

void CLabelUI::PaintText(cairo_t* cr) {
  if (m_sText.empty() || !m_pManager) return;
  CDuiRect rc(m_rcItem);
  rc.Deflate(m_rcTextPadding);
  CRenderEngine::DrawText(cr, m_pManager, rc, m_sText, CurrentTextColor(), m_iFont, m_uTextStyle, m_bShowHtml);
}

bool CLabelUI::SetAttribute(const std::string& name, const std::string& value) {
  DWORD_COLOR color;
  RECT rc;
  if (name == "align") {
    if (!ParseAlign(value, &m_uTextStyle, false)) return false;
  } else if (name == "valign") {
    if (!ParseAlign(value, &m_uTextStyle, true)) return false;
  } else if (name == "textcolor") {
    if (!ParseColor(value, &color)) return false;
    SetTextColor(color);
  } else if (name == "disabledtextcolor") {
    if (!ParseColor(value, &color)) return false;
    SetDisabledTextColor(color);
  } else if (name == "textpadding") {
    if (!ParseRect(value, &rc)) return false;
    SetTextPadding(rc);
  } else if (name == "showhtml") {
    SetShowHtml(ParseBool(value));
  } else if (name == "endellipsis") {
    SetEndEllipsis(ParseBool(value));
  } else if (name == "multiline") {
    if (ParseBool(value))
      m_uTextStyle &= ~DT_SINGLELINE;
    else
      m_uTextStyle |= DT_SINGLELINE;
  } else if (name == "wordbreak") {
    if (ParseBool(value))
      m_uTextStyle = (m_uTextStyle & ~DT_SINGLELINE) | DT_WORDBREAK;
    else
      m_uTextStyle &= ~DT_WORDBREAK;
  } else if (name == "balance") {
    if (ParseBool(value))
      m_uTextStyle |= DT_BALANCED;
    else
      m_uTextStyle &= ~DT_BALANCED;
  } else if (name == "autocalcwidth") {
    m_bAutoCalcWidth = ParseBool(value);
  } else {
    return CControlUI::SetAttribute(name, value);
  }
  Invalidate();
  return true;
}

// ---- Text ----------------------------------------------------------------------------

CTextUI::CTextUI() { m_uTextStyle = DT_WORDBREAK; }

void* CTextUI::GetInterface(const std::string& name) {
  if (name == "Text") return this;
  return CLabelUI::GetInterface(name);
}

// ---- Button --------------------------------------------------------------------------

void* CButtonUI::GetInterface(const std::string& name) {
  if (name == "Button") return this;
  return CLabelUI::GetInterface(name);
}

UINT CButtonUI::GetControlFlags() const { return IsEnabled() ? (UIFLAG_TABSTOP | UIFLAG_SETCURSOR) : 0; }

bool CButtonUI::Activate() {
  if (!CControlUI::Activate()) return false;
  if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_CLICK);
  return true;
}

void CButtonUI::SetEnabled(bool bEnable) {
  CControlUI::SetEnabled(bEnable);
  if (!IsEnabled()) m_uButtonState = 0;
}

void CButtonUI::DoEvent(TEventUI& event) {
  switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
      if (CDuiRect(m_rcItem).Contains(event.ptMouse) && IsEnabled()) {
        m_uButtonState |= UISTATE_PUSHED | UISTATE_CAPTURED;
        Invalidate();
      }
      return;
    case UIEVENT_MOUSEMOVE:
      if (m_uButtonState & UISTATE_CAPTURED) {
        if (CDuiRect(m_rcItem).Contains(event.ptMouse))
          m_uButtonState |= UISTATE_PUSHED;
        else
          m_uButtonState &= ~UISTATE_PUSHED;
        Invalidate();
      }
      return;
    case UIEVENT_BUTTONUP:
      if (m_uButtonState & UISTATE_CAPTURED) {
        bool inside = CDuiRect(m_rcItem).Contains(event.ptMouse);
        m_uButtonState &= ~(UISTATE_PUSHED | UISTATE_CAPTURED);
        Invalidate();
        if (inside) Activate();
      }
      return;
    case UIEVENT_MOUSEENTER:
      if (IsEnabled()) {
        m_uButtonState |= UISTATE_HOT;
        Invalidate();
      }
      return;
    case UIEVENT_MOUSELEAVE:
      m_uButtonState &= ~UISTATE_HOT;
      Invalidate();
      return;
    case UIEVENT_KEYDOWN:
      if (event.chKey == VK_SPACE && IsEnabled()) Activate();
      return;
    case UIEVENT_CONTEXTMENU:
    case UIEVENT_RBUTTONDOWN:
    case UIEVENT_SCROLLWHEEL:
      CControlUI::DoEvent(event);
      return;
    default:
      CLabelUI::DoEvent(event);
  }
}

bool CButtonUI::SetAttribute(const std::string& name, const std::string& value) {
  DWORD_COLOR color;
  if (name == "normalimage")
    SetNormalImage(value);
  else if (name == "hotimage")
    SetHotImage(value);
  else if (name == "pushedimage")
    SetPushedImage(value);
  else if (name == "disabledimage")
    SetDisabledImage(value);
  else if (name == "focusedimage")
    m_sFocusedImage = value;
  else if (name == "hottextcolor" || name == "pushedtextcolor" || name == "hotbkcolor") {
    if (!ParseColor(value, &color)) return false;
    if (name == "hottextcolor")
      m_dwHotTextColor = color;
    else if (name == "pushedtextcolor")
      m_dwPushedTextColor = color;
    else
      m_dwHotBkColor = color;
  } else {
    return CLabelUI::SetAttribute(name, value);
  }
  return true;
}

DWORD_COLOR CButtonUI::CurrentTextColor() const {
  if (IsEnabled()) {
    if ((m_uButtonState & UISTATE_PUSHED) && m_dwPushedTextColor) return m_dwPushedTextColor;
    if ((m_uButtonState & UISTATE_HOT) && m_dwHotTextColor) return m_dwHotTextColor;
  }
  return CLabelUI::CurrentTextColor();
}

void CButtonUI::PaintBkColor(cairo_t* cr) {
  if (IsEnabled() && (m_uButtonState & UISTATE_HOT) && m_dwHotBkColor) {
    CRenderEngine::DrawColor(cr, m_rcItem, m_dwHotBkColor);
    return;
  }
  CLabelUI::PaintBkColor(cr);
}

void CButtonUI::PaintBorder(cairo_t* cr) {
  CLabelUI::PaintBorder(cr);
  if (!IsFocused() || !IsEnabled() || !m_pManager || !m_pManager->ShowsFocusCues()) return;
  if (!m_sFocusedImage.empty() && DrawImage(cr, m_sFocusedImage)) return;
  CDuiRect rc(m_rcItem);
  rc.Deflate(RECT{2, 2, 2, 2});
  if (rc.IsEmpty()) return;
  const double dash = 1;
  cairo_save(cr);
  CRenderEngine::SetSourceColor(cr, CurrentTextColor());
  cairo_set_line_width(cr, 1);
  cairo_set_dash(cr, &dash, 1, 0);
  cairo_rectangle(cr, rc.left + 0.5, rc.top + 0.5, rc.GetWidth() - 1, rc.GetHeight() - 1);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void CButtonUI::PaintStatusImage(cairo_t* cr) {
  const CDuiString* image = &m_sNormalImage;
  if (!IsEnabled()) {
    if (!m_sDisabledImage.empty()) image = &m_sDisabledImage;
  } else if (m_uButtonState & UISTATE_PUSHED) {
    if (!m_sPushedImage.empty())
      image = &m_sPushedImage;
    else if (!m_sHotImage.empty())
      image = &m_sHotImage;
  } else if (m_uButtonState & UISTATE_HOT) {
    if (!m_sHotImage.empty()) image = &m_sHotImage;
  }
  if (!image->empty()) DrawImage(cr, *image);
}

// ---- Option ---------------------------------------------------------------------------

COptionUI::~COptionUI() {
  if (!m_sGroupName.empty() && m_pManager) m_pManager->RemoveOptionGroup(m_sGroupName, this);
}

void* COptionUI::GetInterface(const std::string& name) {
  if (name == "Option") return this;
  return CButtonUI::GetInterface(name);
}

void COptionUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit) {
  if (m_pManager && m_pManager != pManager && !m_sGroupName.empty()) m_pManager->RemoveOptionGroup(m_sGroupName, this);
  CButtonUI::SetManager(pManager, pParent, bInit);
  if (bInit && m_pManager && !m_sGroupName.empty()) m_pManager->AddOptionGroup(m_sGroupName, this);
}

void COptionUI::SetGroup(const std::string& group) {
  if (group == m_sGroupName) return;
  if (m_pManager && !m_sGroupName.empty()) m_pManager->RemoveOptionGroup(m_sGroupName, this);
  m_sGroupName = group;
  if (m_pManager && !m_sGroupName.empty()) m_pManager->AddOptionGroup(m_sGroupName, this);
  Selected(m_bSelected, false);
}

void COptionUI::Selected(bool bSelected, bool bTriggerEvent) {
  if (m_bSelected == bSelected && !(bSelected && !m_sGroupName.empty())) return;
  bool changed = m_bSelected != bSelected;
  m_bSelected = bSelected;
  if (m_bSelected && m_pManager && !m_sGroupName.empty()) {
    if (const auto* group = m_pManager->GetOptionGroup(m_sGroupName)) {
      for (CControlUI* c : *group) {
        auto* other = static_cast<COptionUI*>(c->GetInterface("Option"));
        if (other && other != this && other->m_bSelected) {
          other->m_bSelected = false;
          other->Invalidate();
        }
      }
    }
  }
  Invalidate();
  // Only the option that became selected (or a toggled ungrouped one) tells.
  if (changed && bTriggerEvent && m_pManager && (m_bSelected || m_sGroupName.empty()))
    m_pManager->SendNotify(this, DUI_MSGTYPE_SELECTCHANGED);
}

bool COptionUI::Activate() {
  if (!CButtonUI::Activate()) return false;
  if (!m_sGroupName.empty())
    Selected(true);
  else
    Selected(!m_bSelected);
  return true;
}

bool COptionUI::SetAttribute(const std::string& name, const std::string& value) {
  DWORD_COLOR color;
  if (name == "group")
    SetGroup(value);
  else if (name == "selected")
    Selected(ParseBool(value), false);
  else if (name == "selectedimage")
    SetSelectedImage(value);
  else if (name == "selectedhotimage") {
    // the selected image serves for the hot state too
  } else if (name == "selectedtextcolor" || name == "selectedbkcolor") {
    if (!ParseColor(value, &color)) return false;
    if (name == "selectedtextcolor")
      m_dwSelectedTextColor = color;
    else
      m_dwSelectedBkColor = color;
  } else {
    return CButtonUI::SetAttribute(name, value);
  }
  return true;
}

DWORD_COLOR COptionUI::CurrentTextColor() const {
  if (m_bSelected && IsEnabled() && m_dwSelectedTextColor) return m_dwSelectedTextColor;
  return CButtonUI::CurrentTextColor();
}

void COptionUI::PaintBkColor(cairo_t* cr) {
  if (m_bSelected && m_dwSelectedBkColor) {
    CRenderEngine::DrawColor(cr, m_rcItem, m_dwSelectedBkColor);
    return;
  }
  CButtonUI::PaintBkColor(cr);
}

void COptionUI::PaintStatusImage(cairo_t* cr) {
  if (m_bSelected && !m_sSelectedImage.empty()) {
    DrawImage(cr, m_sSelectedImage);
    return;
  }
  CButtonUI::PaintStatusImage(cr);
}

// ---- Check box ------------------------------------------------------------------------

void* CCheckBoxUI::GetInterface(const std::string& name) {
  if (name == "CheckBox") return this;
  return COptionUI::GetInterface(name);
}

bool CCheckBoxUI::Activate() {
  if (!CButtonUI::Activate()) return false;
  Selected(!m_bSelected);
  return true;
}

void CCheckBoxUI::PaintStatusImage(cairo_t* cr) {
  if (!m_sNormalImage.empty() || !m_sSelectedImage.empty()) {
    COptionUI::PaintStatusImage(cr);
    return;
  }
  // A plain box with a tick, left of the text.
  long size = 14;
  long top = m_rcItem.top + (GetHeight() - size) / 2;
  RECT box{m_rcItem.left + 2, top, m_rcItem.left + 2 + size, top + size};
  DWORD_COLOR accent = IsEnabled() ? 0xFF1CB177 : 0xFFBBBBBB;
  if (m_bSelected) {
    CRenderEngine::DrawRoundColor(cr, box, SIZE{3, 3}, accent);
    CRenderEngine::SetSourceColor(cr, 0xFFFFFFFF);
    cairo_set_line_width(cr, 2);
    cairo_move_to(cr, box.left + 3, box.top + 7);
    cairo_line_to(cr, box.left + 6, box.top + 10);
    cairo_line_to(cr, box.left + 11, box.top + 4);
    cairo_stroke(cr);
  } else {
    CRenderEngine::DrawRoundColor(cr, box, SIZE{3, 3}, 0xFFFFFFFF);
    CRenderEngine::DrawRect(cr, box, 1, 0xFF999999, SIZE{3, 3});
  }
}

void CCheckBoxUI::PaintText(cairo_t* cr) {
  if (!m_sNormalImage.empty() || !m_sSelectedImage.empty() || m_rcTextPadding.left > 0) {
    COptionUI::PaintText(cr);
    return;
  }
  RECT saved = m_rcTextPadding;
  m_rcTextPadding.left = 22;
  COptionUI::PaintText(cr);
  m_rcTextPadding = saved;
}
