// Text-showing controls: label, text, button, option (grouped) and check box.
#pragma once

#include "platform/ui/control.h"

// A line of text (or several with "multiline"/"wordbreak"), optionally with
// the inline markup of showhtml: <c #RRGGBB>..</c>, <b>..</b>, <f n>..</f>
// (font n of the window) and <n> (line break).
class CLabelUI : public CControlUI {
 public:
  const char* GetClass() const override { return "LabelUI"; }
  void* GetInterface(const std::string& name) override;

  void SetTextStyle(UINT uStyle);
  UINT GetTextStyle() const { return m_uTextStyle; }
  void SetTextColor(DWORD_COLOR color);
  DWORD_COLOR GetTextColor() const { return m_dwTextColor; }
  void SetDisabledTextColor(DWORD_COLOR color);
  DWORD_COLOR GetDisabledTextColor() const { return m_dwDisabledTextColor; }
  void SetTextPadding(RECT rc);
  RECT GetTextPadding() const { return m_rcTextPadding; }
  void SetShowHtml(bool bShowHtml = true);
  bool IsShowHtml() const { return m_bShowHtml; }
  void SetEndEllipsis(bool on);

  SIZE EstimateSize(SIZE szAvailable) override;
  bool SetAttribute(const std::string& name, const std::string& value) override;
  void PaintText(cairo_t* cr) override;

 protected:
  // The colour the text is drawn in now (disabled, hot, pushed, ...).
  virtual DWORD_COLOR CurrentTextColor() const;

  UINT m_uTextStyle = DT_VCENTER | DT_SINGLELINE;
  DWORD_COLOR m_dwTextColor = 0;
  DWORD_COLOR m_dwDisabledTextColor = 0;
  RECT m_rcTextPadding;
  bool m_bShowHtml = false;
  bool m_bAutoCalcWidth = false;
};

// A multi-line label (class "TextUI"); windows treat it as a caption area.
class CTextUI : public CLabelUI {
 public:
  CTextUI();
  const char* GetClass() const override { return "TextUI"; }
  void* GetInterface(const std::string& name) override;
};

// A clickable label with state images; sends "click" on a full click.
class CButtonUI : public CLabelUI {
 public:
  CButtonUI() { m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_CENTER; }
  const char* GetClass() const override { return "ButtonUI"; }
  void* GetInterface(const std::string& name) override;
  UINT GetControlFlags() const override;

  bool Activate() override;
  void SetEnabled(bool bEnable = true) override;
  void DoEvent(TEventUI& event) override;
  bool SetAttribute(const std::string& name, const std::string& value) override;
  void PaintStatusImage(cairo_t* cr) override;

  void SetNormalImage(const std::string& image) {
    m_sNormalImage = image;
    Invalidate();
  }
  void SetHotImage(const std::string& image) {
    m_sHotImage = image;
    Invalidate();
  }
  void SetPushedImage(const std::string& image) {
    m_sPushedImage = image;
    Invalidate();
  }
  void SetDisabledImage(const std::string& image) {
    m_sDisabledImage = image;
    Invalidate();
  }
  CDuiString GetNormalImage() const { return m_sNormalImage; }
  void SetHotTextColor(DWORD_COLOR color) { m_dwHotTextColor = color; }
  DWORD_COLOR GetHotTextColor() const { return m_dwHotTextColor; }
  void SetHotBkColor(DWORD_COLOR color) { m_dwHotBkColor = color; }
  void SetPushedTextColor(DWORD_COLOR color) { m_dwPushedTextColor = color; }
  UINT GetButtonState() const { return m_uButtonState; }
  void PaintBkColor(cairo_t* cr) override;
  // The focus look over the border: the skin's focused image, else a dotted
  // frame inside the button; only while the window shows focus cues.
  void PaintBorder(cairo_t* cr) override;

 protected:
  DWORD_COLOR CurrentTextColor() const override;

  UINT m_uButtonState = 0;
  DWORD_COLOR m_dwHotTextColor = 0;
  DWORD_COLOR m_dwPushedTextColor = 0;
  DWORD_COLOR m_dwHotBkColor = 0;
  CDuiString m_sNormalImage;
  CDuiString m_sHotImage;
  CDuiString m_sPushedImage;
  CDuiString m_sDisabledImage;
  CDuiString m_sFocusedImage;
};

// A button with a selected state. Options of one group (same "group" name in
// one window) exclude each other; selecting sends "selectchanged".
class COptionUI : public CButtonUI {
 public:
  ~COptionUI() override;
  const char* GetClass() const override { return "OptionUI"; }
  void* GetInterface(const std::string& name) override;

  void SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit = true) override;
  bool Activate() override;
  CDuiString GetGroup() const { return m_sGroupName; }
  void SetGroup(const std::string& group);
  bool IsSelected() const { return m_bSelected; }
  // Selects or clears; bTriggerEvent sends "selectchanged" when it changes.
  virtual void Selected(bool bSelected, bool bTriggerEvent = true);
  bool SetAttribute(const std::string& name, const std::string& value) override;
  void PaintStatusImage(cairo_t* cr) override;

  void SetSelectedImage(const std::string& image) {
    m_sSelectedImage = image;
    Invalidate();
  }
  void SetSelectedTextColor(DWORD_COLOR color) { m_dwSelectedTextColor = color; }
  void SetSelectedBkColor(DWORD_COLOR color) { m_dwSelectedBkColor = color; }
  void PaintBkColor(cairo_t* cr) override;

 protected:
  DWORD_COLOR CurrentTextColor() const override;

  bool m_bSelected = false;
  CDuiString m_sGroupName;
  CDuiString m_sSelectedImage;
  DWORD_COLOR m_dwSelectedTextColor = 0;
  DWORD_COLOR m_dwSelectedBkColor = 0;
};

// An option without a group that toggles on every click; draws a box when
// the skin gives no images.
class CCheckBoxUI : public COptionUI {
 public:
  CCheckBoxUI() { m_uTextStyle = DT_SINGLELINE | DT_VCENTER; }
  const char* GetClass() const override { return "CheckBoxUI"; }
  void* GetInterface(const std::string& name) override;
  bool Activate() override;
  void SetCheck(bool bCheck, bool bTriggerEvent = true) { Selected(bCheck, bTriggerEvent); }
  bool GetCheck() const { return IsSelected(); }
  void PaintStatusImage(cairo_t* cr) override;
  void PaintText(cairo_t* cr) override;
};
