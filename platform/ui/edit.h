// CEditUI: a one-line text entry with caret, selection, password mode, a
// character limit and read-only mode. Typing sends "textchanged" after every
// change and "return" on Enter; focus changes send "setfocus"/"killfocus".
#pragma once

#include "platform/ui/label.h"

class CEditUI : public CLabelUI {
 public:
  CEditUI();
  const char* GetClass() const override { return "EditUI"; }
  void* GetInterface(const std::string& name) override;
  UINT GetControlFlags() const override;

  void SetText(const std::string& text) override;
  void SetMaxChar(UINT uMax);
  UINT GetMaxChar() const { return m_uMaxChar; }
  void SetReadOnly(bool bReadOnly);
  bool IsReadOnly() const { return m_bReadOnly; }
  void SetPasswordMode(bool bPasswordMode);
  bool IsPasswordMode() const { return m_bPasswordMode; }
  void SetPasswordChar(const std::string& ch) {
    m_sPasswordChar = ch;
    Invalidate();
  }
  // Selection in characters (not bytes); nEndChar -1 means the end of the text.
  // SetSel(n, n) puts the caret before character n.
  void SetSel(long nStartChar, long nEndChar);
  void SetSelAll();
  void SetReplaceSel(const std::string& text);
  long GetCaretPos() const { return m_nCaret; }
  long GetSelStart() const { return m_nSelStart; }
  // Text as shown (dots in password mode).
  CDuiString GetShownText() const;

  // Inserts typed text at the caret as the keyboard would, with the limit, the
  // read-only rule and the "textchanged" notification.
  void TypeText(const std::string& utf8);

  void DoEvent(TEventUI& event) override;
  bool SetAttribute(const std::string& name, const std::string& value) override;
  void PaintText(cairo_t* cr) override;
  void PaintBorder(cairo_t* cr) override;

 private:
  long CharCount() const;
  void DeleteSelection();
  void ReplaceRange(long from, long to, const std::string& with);
  void NotifyChanged();
  long CaretFromPoint(POINT pt) const;

  UINT m_uMaxChar = 255;
  bool m_bReadOnly = false;
  bool m_bPasswordMode = false;
  CDuiString m_sPasswordChar = "\xe2\x97\x8f";  // U+25CF
  long m_nCaret = 0;
  long m_nSelStart = 0;  // selection is [min(m_nSelStart,m_nCaret), max)
  DWORD_COLOR m_dwNativeBkColor = 0xFFFFFFFF;
  DWORD_COLOR m_dwFocusBorderColor = 0xFF1CB177;
};
