#include "platform/ui/edit.h"

#include <cairo.h>

#include <algorithm>
#include <cstdlib>

#include "platform/ui/paintmanager.h"
#include "platform/ui/render.h"

namespace {
// Byte offset of character index i of a UTF-8 text (clamped to its end).
size_t ByteOfChar(const std::string& s, long i) {
  size_t b = 0;
  long n = 0;
  while (b < s.size() && n < i) {
    unsigned char c = static_cast<unsigned char>(s[b]);
    b += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++n;
  }
  return std::min(b, s.size());
}

long CountChars(const std::string& s) {
  long n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string EncodeUtf8(unsigned cp) {
  std::string out;
  if (cp < 0x80)
    out += static_cast<char>(cp);
  else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

bool ShiftDown(const TEventUI& e) { return (e.wKeyState & MK_SHIFT) != 0; }
bool CtrlDown(const TEventUI& e) { return (e.wKeyState & MK_CONTROL) != 0; }
}  // namespace

CEditUI::CEditUI() {
  m_uTextStyle = DT_VCENTER | DT_SINGLELINE;
  m_rcTextPadding = RECT{4, 0, 4, 0};
}

void* CEditUI::GetInterface(const std::string& name) {
  if (name == "Edit") return this;
  return CLabelUI::GetInterface(name);
}

UINT CEditUI::GetControlFlags() const { return IsEnabled() ? (UIFLAG_TABSTOP | UIFLAG_SETCURSOR) : 0; }

long CEditUI::CharCount() const { return CountChars(m_sText); }

void CEditUI::SetText(const std::string& text) {
  m_sText = text;
  m_nCaret = m_nSelStart = CharCount();
  Invalidate();
}

void CEditUI::SetMaxChar(UINT uMax) { m_uMaxChar = uMax; }

void CEditUI::SetReadOnly(bool bReadOnly) {
  m_bReadOnly = bReadOnly;
  Invalidate();
}

void CEditUI::SetPasswordMode(bool bPasswordMode) {
  m_bPasswordMode = bPasswordMode;
  Invalidate();
}

void CEditUI::SetSel(long nStartChar, long nEndChar) {
  long n = CharCount();
  if (nEndChar < 0) nEndChar = n;
  if (nStartChar < 0) nStartChar = n;
  m_nSelStart = std::min(nStartChar, n);
  m_nCaret = std::min(nEndChar, n);
  Invalidate();
}

void CEditUI::SetSelAll() { SetSel(0, -1); }

CDuiString CEditUI::GetShownText() const {
  if (!m_bPasswordMode) return m_sText;
  std::string out;
  for (long i = 0, n = CharCount(); i < n; ++i) out += m_sPasswordChar;
  return out;
}

void CEditUI::ReplaceRange(long from, long to, const std::string& with) {
  size_t b0 = ByteOfChar(m_sText, from);
  size_t b1 = ByteOfChar(m_sText, to);
  m_sText.replace(b0, b1 - b0, with);
  m_nCaret = m_nSelStart = from + CountChars(with);
}

void CEditUI::DeleteSelection() {
  long a = std::min(m_nSelStart, m_nCaret);
  long b = std::max(m_nSelStart, m_nCaret);
  if (a != b) ReplaceRange(a, b, "");
}

void CEditUI::NotifyChanged() {
  Invalidate();
  if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_TEXTCHANGED);
}

void CEditUI::SetReplaceSel(const std::string& text) {
  long a = std::min(m_nSelStart, m_nCaret);
  long b = std::max(m_nSelStart, m_nCaret);
  ReplaceRange(a, b, text);
  Invalidate();
}

void CEditUI::TypeText(const std::string& utf8) {
  if (m_bReadOnly || !IsEnabled()) return;
  long a = std::min(m_nSelStart, m_nCaret);
  long b = std::max(m_nSelStart, m_nCaret);
  long room = static_cast<long>(m_uMaxChar) - (CharCount() - (b - a));
  std::string add = utf8;
  if (room <= 0)
    add.clear();
  else if (CountChars(add) > room)
    add = add.substr(0, ByteOfChar(add, room));
  if (add.empty() && a == b) return;
  ReplaceRange(a, b, add);
  NotifyChanged();
}

long CEditUI::CaretFromPoint(POINT pt) const {
  if (!m_pManager) return CharCount();
  int x = pt.x - (m_rcItem.left + m_rcTextPadding.left);
  return CRenderEngine::GetCharAt(m_pManager, GetShownText(), m_iFont, x);
}

void CEditUI::DoEvent(TEventUI& event) {
  switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
      if (IsEnabled()) {
        if (event.Type == UIEVENT_DBLCLICK)
          SetSelAll();
        else
          SetSel(CaretFromPoint(event.ptMouse), CaretFromPoint(event.ptMouse));
      }
      return;
    case UIEVENT_BUTTONUP:
    case UIEVENT_MOUSEMOVE:
      return;
    case UIEVENT_CHAR:
      if (event.chKey >= 0x20 && event.chKey != 0x7F && !CtrlDown(event)) TypeText(EncodeUtf8(event.chKey));
      return;
    case UIEVENT_KEYDOWN: {
      long n = CharCount();
      bool shift = ShiftDown(event);
      auto moveTo = [&](long pos) {
        pos = std::max(0L, std::min(pos, n));
        m_nCaret = pos;
        if (!shift) m_nSelStart = pos;
        Invalidate();
      };
      switch (event.chKey) {
        case VK_RETURN:
          if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_RETURN);
          return;
        case VK_LEFT:
          moveTo(m_nCaret != m_nSelStart && !shift ? std::min(m_nCaret, m_nSelStart) : m_nCaret - 1);
          return;
        case VK_RIGHT:
          moveTo(m_nCaret != m_nSelStart && !shift ? std::max(m_nCaret, m_nSelStart) : m_nCaret + 1);
          return;
        case VK_HOME:
          moveTo(0);
          return;
        case VK_END:
          moveTo(n);
          return;
        case VK_BACK:
        case VK_DELETE:
          if (m_bReadOnly || !IsEnabled()) return;
          if (m_nCaret != m_nSelStart)
            DeleteSelection();
          else if (event.chKey == VK_BACK && m_nCaret > 0)
            ReplaceRange(m_nCaret - 1, m_nCaret, "");
          else if (event.chKey == VK_DELETE && m_nCaret < n)
            ReplaceRange(m_nCaret, m_nCaret + 1, "");
          else
            return;
          NotifyChanged();
          return;
        default:
          if (CtrlDown(event) && (event.chKey == 'A' || event.chKey == 'a')) SetSelAll();
          return;
      }
    }
    default:
      CLabelUI::DoEvent(event);
  }
}

bool CEditUI::SetAttribute(const std::string& name, const std::string& value) {
  DWORD_COLOR color;
  if (name == "password")
    SetPasswordMode(ParseBool(value));
  else if (name == "passwordchar")
    SetPasswordChar(value);
  else if (name == "maxchar")
    SetMaxChar(static_cast<UINT>(std::atoi(value.c_str())));
  else if (name == "readonly")
    SetReadOnly(ParseBool(value));
  else if (name == "nativebkcolor" || name == "focusbordercolor") {
    if (!ParseColor(value, &color)) return false;
    if (name == "nativebkcolor")
      m_dwNativeBkColor = color;
    else
      m_dwFocusBorderColor = color;
  } else {
    bool ok = CLabelUI::SetAttribute(name, value);
    if (ok && name == "text") m_nCaret = m_nSelStart = CharCount();
    return ok;
  }
  return true;
}

void CEditUI::PaintBorder(cairo_t* cr) {
  if (m_bFocused && m_dwFocusBorderColor && m_nBorderSize > 0) {
    CRenderEngine::DrawRect(cr, m_rcItem, m_nBorderSize, m_dwFocusBorderColor, m_cxyBorderRound);
    return;
  }
  CLabelUI::PaintBorder(cr);
}

void CEditUI::PaintText(cairo_t* cr) {
  if (!m_pManager) return;
  CDuiRect rc(m_rcItem);
  rc.Deflate(m_rcTextPadding);
  if (rc.IsEmpty()) return;
  std::string shown = GetShownText();
  int caretX = CRenderEngine::GetCharX(m_pManager, shown, m_iFont, m_nCaret);
  // Keep the caret in view: shift the text left when it would fall outside.
  int shift = std::max(0, caretX - static_cast<int>(rc.GetWidth()) + 2);
  cairo_save(cr);
  cairo_rectangle(cr, rc.left, rc.top, rc.GetWidth(), rc.GetHeight());
  cairo_clip(cr);
  if (m_bFocused && m_nCaret != m_nSelStart) {
    int x0 = CRenderEngine::GetCharX(m_pManager, shown, m_iFont, std::min(m_nCaret, m_nSelStart));
    int x1 = CRenderEngine::GetCharX(m_pManager, shown, m_iFont, std::max(m_nCaret, m_nSelStart));
    RECT sel{rc.left + x0 - shift, rc.top + 4, rc.left + x1 - shift, rc.bottom - 4};
    CRenderEngine::DrawColor(cr, sel, 0xFFB5D9C8);
  }
  RECT textRc{rc.left - shift, rc.top, rc.right + 4000, rc.bottom};
  UINT style = (m_uTextStyle & ~(DT_CENTER | DT_RIGHT | DT_END_ELLIPSIS | DT_WORDBREAK)) | DT_SINGLELINE;
  CRenderEngine::DrawText(cr, m_pManager, textRc, shown, CurrentTextColor(), m_iFont, style, false);
  if (m_bFocused && !m_bReadOnly) {
    CRenderEngine::SetSourceColor(cr, CurrentTextColor());
    cairo_set_line_width(cr, 1);
    double x = rc.left + caretX - shift + 0.5;
    cairo_move_to(cr, x, rc.top + 6);
    cairo_line_to(cr, x, rc.bottom - 6);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}
