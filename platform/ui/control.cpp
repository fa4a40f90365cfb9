/*
 * Provides the behaviour shared by the controls, plus the rectangle and string helpers they use.
 * Appearance setters store a value and call Invalidate to repaint. Setters that affect size or
 * place call NeedParentUpdate, so that the parent arranges its children again, and SetPos ends
 * that round by storing the new rectangle and clearing the update flag. Text attributes go through
 * SetAttributeList to SetAttribute, which mostly calls the same setters. Repaints, focus changes
 * and notifications all go through m_pManager, so until SetManager supplies one they do nothing.
 */
#include "platform/ui/control.h"

#include <cairo.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ui/paintmanager.h"
#include "platform/ui/render.h"

// The rectangle is replaced even when the result is false; without overlap it becomes empty.
bool CDuiRect::Intersect(const RECT& other) {
  RECT out;
  bool ok = IntersectRect(&out, this, &other);
  *static_cast<RECT*>(this) = out;
  return ok;
}

// Right and bottom edges are exclusive, so rectangles that merely touch do not overlap: 0..10 and
// 10..20 give left 10 and right 10, hence false. The result is built in a local first, so out may
// point to a or b.
bool IntersectRect(RECT* out, const RECT* a, const RECT* b) {
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  if (r.right <= r.left || r.bottom <= r.top) {
    *out = RECT{};
    return false;
  }
  *out = r;
  return true;
}

CDuiString CDuiString::Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // The first vsnprintf uses up ap, so the second pass needs its own copy, taken beforehand.
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  CDuiString out;
  if (n > 0) {
    // vsnprintf also writes a terminating zero that n does not count. Room is made for it here and
    // trimmed off afterwards: "abc" needs 4, then shrinks to 3. A formatting error (n below 0)
    // leaves the string empty.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, ap2);
    out.resize(static_cast<size_t>(n));
  }
  va_end(ap2);
  return out;
}

CControlUI::CControlUI() = default;

CControlUI::~CControlUI() {
  if (m_pManager) m_pManager->ReapObjects(this);
}

void* CControlUI::GetInterface(const std::string& name) {
  if (name == "Control") return this;
  return nullptr;
}

// Both pointers are set before InitControls runs, so the manager sees a control that is already
// attached. With bInit false only the pointers change.
void CControlUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit) {
  m_pManager = pManager;
  m_pParent = pParent;
  if (bInit && m_pManager) m_pManager->InitControls(this, pParent);
}

// The filters in uFlags run before Proc, so a control that fails one is never offered to it. With
// UIFIND_HITTEST, pData must point to a POINT, and Proc receives that same pointer.
CControlUI* CControlUI::FindControl(FINDCONTROLPROC Proc, void* pData, UINT uFlags) {
  if ((uFlags & UIFIND_VISIBLE) && !IsVisible()) return nullptr;
  if ((uFlags & UIFIND_ENABLED) && !IsEnabled()) return nullptr;
  if ((uFlags & UIFIND_HITTEST) && (!m_bMouseEnabled || !CDuiRect(m_rcItem).Contains(*static_cast<POINT*>(pData))))
    return nullptr;
  return Proc(this, pData);
}

static CControlUI* MatchName(CControlUI* c, void* data) {
  return c->GetName() == *static_cast<const std::string*>(data) ? c : nullptr;
}

CControlUI* FindControlByName(CControlUI* root, const std::string& name) {
  // An empty name would match the first control whose name is empty, so it finds nothing instead.
  if (!root || name.empty()) return nullptr;
  // FindControl takes a non-const pointer, hence the local copy; it lives until the search
  // returns.
  std::string key = name;
  return root->FindControl(MatchName, &key, UIFIND_ALL | UIFIND_ME_FIRST);
}

void CControlUI::SetText(const std::string& text) {
  if (m_sText == text) return;
  m_sText = text;
  Invalidate();
}

// Asks for layout as well as repaint, since a font can change the space the text needs.
void CControlUI::SetFont(int index) {
  m_iFont = index;
  NeedParentUpdate();
}

void CControlUI::SetVisible(bool bVisible) {
  if (m_bVisible == bVisible) return;
  // Effective visibility is taken before and after the flag changes. If IsVisible() gives the same
  // answer both times, no layout is requested.
  bool wasVisible = IsVisible();
  m_bVisible = bVisible;
  if (m_pManager && !IsVisible() && m_bFocused) m_pManager->SetFocus(nullptr);
  if (wasVisible != IsVisible()) NeedParentUpdate();
}

// Unlike SetVisible, this requests neither layout nor repaint; the caller has to arrange that.
// Focus is still given up when hiding.
void CControlUI::SetInternVisible(bool bVisible) {
  m_bInternVisible = bVisible;
  if (!bVisible && m_pManager && m_bFocused) m_pManager->SetFocus(nullptr);
}

void CControlUI::SetEnabled(bool bEnable) {
  if (m_bEnabled == bEnable) return;
  m_bEnabled = bEnable;
  Invalidate();
}

void CControlUI::SetFocus() {
  if (m_pManager) m_pManager->SetFocus(this);
}

// Does nothing by itself: it reports whether the control can be activated at present.
bool CControlUI::Activate() { return IsVisible() && IsEnabled(); }

void CControlUI::SetPos(RECT rc, bool bNeedInvalidate) {
  // An inverted rectangle collapses to zero size at its left or top edge: left 50, right 30
  // becomes 50..50.
  if (rc.right < rc.left) rc.right = rc.left;
  if (rc.bottom < rc.top) rc.bottom = rc.top;
  if (bNeedInvalidate) Invalidate();  // where it was
  m_rcItem = rc;
  m_bUpdateNeeded = false;
  if (bNeedInvalidate) Invalidate();
}

void CControlUI::SetPadding(RECT rc) {
  m_rcPadding = rc;
  NeedParentUpdate();
}

void CControlUI::SetFixedXY(SIZE sz) {
  m_cXY = sz;
  NeedParentUpdate();
}

// Negative widths are ignored and the old value stays; zero is accepted. The height, minimum and
// maximum setters below follow the same rule.
void CControlUI::SetFixedWidth(int cx) {
  if (cx < 0) return;
  m_cxyFixed.cx = cx;
  NeedParentUpdate();
}

void CControlUI::SetFixedHeight(int cy) {
  if (cy < 0) return;
  m_cxyFixed.cy = cy;
  NeedParentUpdate();
}

void CControlUI::SetMinWidth(int cx) {
  if (cx < 0) return;
  m_cxyMin.cx = cx;
  NeedParentUpdate();
}

void CControlUI::SetMaxWidth(int cx) {
  if (cx < 0) return;
  m_cxyMax.cx = cx;
  NeedParentUpdate();
}

void CControlUI::SetMinHeight(int cy) {
  if (cy < 0) return;
  m_cxyMin.cy = cy;
  NeedParentUpdate();
}

void CControlUI::SetMaxHeight(int cy) {
  if (cy < 0) return;
  m_cxyMax.cy = cy;
  NeedParentUpdate();
}

void CControlUI::SetFloat(bool bFloat) {
  if (m_bFloat == bFloat) return;
  m_bFloat = bFloat;
  NeedParentUpdate();
}

SIZE CControlUI::EstimateSize(SIZE szAvailable) {
  (void)szAvailable;
  return m_cxyFixed;
}

void CControlUI::SetBkColor(DWORD_COLOR color) {
  m_dwBackColor = color;
  Invalidate();
}

void CControlUI::SetBkImage(const std::string& image) {
  m_sBkImage = image;
  Invalidate();
}

void CControlUI::SetBorderColor(DWORD_COLOR color) {
  m_dwBorderColor = color;
  Invalidate();
}

void CControlUI::SetBorderSize(int size) {
  m_nBorderSize = size;
  Invalidate();
}

void CControlUI::SetBorderRound(SIZE cxy) {
  m_cxyBorderRound = cxy;
  Invalidate();
}

// A hidden control requests no repaint of its rectangle. NeedUpdate bypasses this check by calling
// the manager directly, so hiding a control still gets the window redrawn.
void CControlUI::Invalidate() {
  if (m_pManager && IsVisible()) m_pManager->Invalidate(m_rcItem);
}

void CControlUI::NeedUpdate() {
  m_bUpdateNeeded = true;
  if (m_pManager) {
    m_pManager->NeedUpdate();
    m_pManager->Invalidate();
  }
}

// The parent is marked because it is the one that places this control; the control is marked too,
// and is the only one when it has no parent.
void CControlUI::NeedParentUpdate() {
  if (m_pParent) m_pParent->NeedUpdate();
  NeedUpdate();
}

void CControlUI::SendNotifyToManager(const char* type, WPARAM wParam, LPARAM lParam) {
  if (m_pManager) m_pManager->SendNotify(this, type, wParam, lParam);
}

void CControlUI::DoEvent(TEventUI& event) {
  switch (event.Type) {
    case UIEVENT_SETFOCUS:
      // The flag changes before the notification goes out, so a handler already sees the new focus
      // state.
      m_bFocused = true;
      Invalidate();
      SendNotifyToManager(DUI_MSGTYPE_SETFOCUS);
      return;
    case UIEVENT_KILLFOCUS:
      m_bFocused = false;
      Invalidate();
      SendNotifyToManager(DUI_MSGTYPE_KILLFOCUS);
      return;
    case UIEVENT_TIMER:
      SendNotifyToManager(DUI_MSGTYPE_TIMER, event.wParam, event.lParam);
      return;
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_BUTTONUP:
    case UIEVENT_DBLCLICK:
    case UIEVENT_RBUTTONDOWN:
    case UIEVENT_CONTEXTMENU:
    case UIEVENT_SCROLLWHEEL:
      // Controls that do nothing with the mouse let their parent have it (a
      // label inside a list row selects the row).
      if (m_pParent) m_pParent->DoEvent(event);
      return;
    default:
      return;
  }
}

void CControlUI::DoPaint(cairo_t* cr, const RECT& rcPaint) {
  RECT clip;
  // The intersection only decides whether to paint at all; drawing below uses the full m_rcItem.
  if (!IntersectRect(&clip, &rcPaint, &m_rcItem)) return;
  // Save and restore keep the rounded clip from leaking into whatever is painted next.
  cairo_save(cr);
  if (m_cxyBorderRound.cx > 0 || m_cxyBorderRound.cy > 0) {
    CRenderEngine::DrawRoundColor(cr, m_rcItem, m_cxyBorderRound, 0);  // sets up the clip path
    cairo_clip(cr);
  }
  // Painted back to front: each step covers the previous one, and the border ends up on top.
  PaintBkColor(cr);
  PaintBkImage(cr);
  PaintStatusImage(cr);
  PaintText(cr);
  PaintBorder(cr);
  cairo_restore(cr);
}

void CControlUI::PaintBkColor(cairo_t* cr) {
  // Colour 0 means no background, so nothing is drawn.
  if (m_dwBackColor != 0) CRenderEngine::DrawColor(cr, m_rcItem, m_dwBackColor);
}

void CControlUI::PaintBkImage(cairo_t* cr) {
  if (!m_sBkImage.empty()) DrawImage(cr, m_sBkImage);
}

void CControlUI::PaintBorder(cairo_t* cr) {
  if (m_nBorderSize > 0 && m_dwBorderColor != 0)
    CRenderEngine::DrawRect(cr, m_rcItem, m_nBorderSize, m_dwBorderColor, m_cxyBorderRound);
}

bool CControlUI::DrawImage(cairo_t* cr, const std::string& image) {
  return CRenderEngine::DrawImageString(cr, m_rcItem, image);
}

// ---- Attributes -------------------------------------------------------------------

bool CControlUI::ParseRect(const std::string& value, RECT* rc) {
  // Expects four comma-separated integers; spaces around them are accepted, as in "1, 2 ,3,4".
  // Text after the fourth number is ignored, and on failure *rc stays untouched.
  long v[4] = {0, 0, 0, 0};
  const char* p = value.c_str();
  for (int i = 0; i < 4; ++i) {
    char* end = nullptr;
    v[i] = std::strtol(p, &end, 10);
    if (end == p) return false;
    p = end;
    while (*p == ' ') ++p;
    if (i < 3) {
      if (*p != ',') return false;
      ++p;
    }
  }
  *rc = RECT{v[0], v[1], v[2], v[3]};
  return true;
}

bool CControlUI::ParseSize(const std::string& value, SIZE* sz) {
  char* end = nullptr;
  const char* p = value.c_str();
  long cx = std::strtol(p, &end, 10);
  // The comma must directly follow the first number: "8, 8" parses, "8 ,8" does not.
  if (end == p || *end != ',') return false;
  p = end + 1;
  long cy = std::strtol(p, &end, 10);
  if (end == p) return false;
  *sz = SIZE{cx, cy};
  return true;
}

bool CControlUI::ParseColor(const std::string& value, DWORD_COLOR* color) {
  std::string v = value;
  if (!v.empty() && v[0] == '#')
    v = v.substr(1);
  else if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X'))
    v = v.substr(2);
  if (v.empty() || v.size() > 8) return false;
  for (char c : v)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  DWORD_COLOR c = static_cast<DWORD_COLOR>(std::strtoul(v.c_str(), nullptr, 16));
  // Up to six digits carry no alpha, so the colour is made opaque: "#336699" becomes 0xFF336699,
  // while "80336699" keeps its alpha of 0x80. Thus "#000000" is opaque black, not the 0 that
  // painting skips.
  if (v.size() <= 6) c |= 0xFF000000u;
  *color = c;
  return true;
}

// Anything else, "TRUE" and "yes" included, counts as false.
bool CControlUI::ParseBool(const std::string& value) { return value == "true" || value == "1"; }

bool CControlUI::SetAttributeList(const std::string& list) {
  // name="value" pairs separated by spaces; values may use ' or ".
  size_t i = 0;
  bool ok = true;
  while (i < list.size()) {
    while (i < list.size() && std::isspace(static_cast<unsigned char>(list[i]))) ++i;
    if (i >= list.size()) break;
    size_t eq = list.find('=', i);
    if (eq == std::string::npos || eq + 1 >= list.size()) return false;
    std::string name = list.substr(i, eq - i);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    char q = list[eq + 1];
    if (q != '"' && q != '\'') return false;
    // The value ends at the same kind of quote that opened it, so the other kind may appear
    // inside.
    size_t end = list.find(q, eq + 2);
    if (end == std::string::npos) return false;
    // SetAttribute stands left of && so that it runs even after an earlier failure: width="80"
    // foo="1" height="20" sets both sizes on a plain control and returns false. Broken syntax
    // stops at once instead, with the earlier pairs already applied.
    ok = SetAttribute(name, list.substr(eq + 2, end - eq - 2)) && ok;
    i = end + 1;
  }
  return ok;
}

// Returns false for an unknown name or an unparsable colour, size or rectangle. Plain numbers go
// through atoi, so text without digits counts as 0 and still returns true.
bool CControlUI::SetAttribute(const std::string& name, const std::string& value) {
  RECT rc;
  SIZE sz;
  DWORD_COLOR color;
  if (name == "name")
    SetName(value);
  else if (name == "text")
    SetText(value);
  else if (name == "tooltip")
    SetToolTip(value);
  else if (name == "visible")
    SetVisible(ParseBool(value));
  else if (name == "enabled")
    SetEnabled(ParseBool(value));
  else if (name == "mouse")
    SetMouseEnabled(ParseBool(value));
  else if (name == "userdata")
    SetUserData(value);
  else if (name == "tag")
    SetTag(static_cast<UINT_PTR>(std::strtoull(value.c_str(), nullptr, 10)));
  else if (name == "font")
    SetFont(std::atoi(value.c_str()));
  else if (name == "bkcolor" || name == "bkcolor1") {
    if (!ParseColor(value, &color)) return false;
    SetBkColor(color);
  } else if (name == "bordercolor") {
    if (!ParseColor(value, &color)) return false;
    SetBorderColor(color);
  } else if (name == "bkimage")
    SetBkImage(value);
  else if (name == "bordersize")
    SetBorderSize(std::atoi(value.c_str()));
  else if (name == "borderround") {
    if (!ParseSize(value, &sz)) return false;
    SetBorderRound(sz);
  } else if (name == "width")
    SetFixedWidth(std::atoi(value.c_str()));
  else if (name == "height")
    SetFixedHeight(std::atoi(value.c_str()));
  else if (name == "minwidth")
    SetMinWidth(std::atoi(value.c_str()));
  else if (name == "maxwidth")
    SetMaxWidth(std::atoi(value.c_str()));
  else if (name == "minheight")
    SetMinHeight(std::atoi(value.c_str()));
  else if (name == "maxheight")
    SetMaxHeight(std::atoi(value.c_str()));
  else if (name == "padding") {
    if (!ParseRect(value, &rc)) return false;
    SetPadding(rc);
  } else if (name == "float")
    SetFloat(ParseBool(value));
  else if (name == "pos") {
    if (!ParseRect(value, &rc)) return false;
    m_rcFloatPos = rc;
    m_cXY = SIZE{rc.left, rc.top};
    // The size is taken from the rectangle only where positive: "10,20,110,50" places the control
    // at 10,20 with a fixed size of 100 by 30, while "10,20,0,0" moves it and keeps its fixed
    // size.
    if (rc.right - rc.left > 0) m_cxyFixed.cx = rc.right - rc.left;
    if (rc.bottom - rc.top > 0) m_cxyFixed.cy = rc.bottom - rc.top;
    NeedParentUpdate();
  } else if (name == "keyboard" || name == "cursor") {
    // accepted for skins that set them; nothing to do on this platform
  } else {
    return false;
  }
  return true;
}
