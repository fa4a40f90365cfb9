// CControlUI: the base of every control of a skin. A control has a name, a
// text, a position given by its parent's layout (or its own float position),
// colours and images, and receives mouse, key and timer events from its paint
// manager, turning them into notifications.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/uidefs.h"

typedef struct _cairo cairo_t;

class CPaintManagerUI;
class CControlUI;

// Events that the paint manager gives a control (CControlUI::DoEvent).
enum UIEVENT {
  UIEVENT_MOUSEMOVE = 1,
  UIEVENT_MOUSELEAVE,
  UIEVENT_MOUSEENTER,
  UIEVENT_MOUSEHOVER,
  UIEVENT_KEYDOWN,
  UIEVENT_KEYUP,
  UIEVENT_CHAR,
  UIEVENT_KILLFOCUS,
  UIEVENT_SETFOCUS,
  UIEVENT_BUTTONDOWN,
  UIEVENT_BUTTONUP,
  UIEVENT_RBUTTONDOWN,
  UIEVENT_DBLCLICK,
  UIEVENT_CONTEXTMENU,
  UIEVENT_SCROLLWHEEL,
  UIEVENT_TIMER,
};

struct TEventUI {
  int Type = 0;
  CControlUI* pSender = nullptr;
  DWORD dwTimestamp = 0;
  POINT ptMouse;
  unsigned chKey = 0;  // virtual key (KEYDOWN/KEYUP) or Unicode code point (CHAR)
  WPARAM wKeyState = 0;
  WPARAM wParam = 0;  // timer id, wheel direction (1 down, 0 up)
  LPARAM lParam = 0;
};

// FindControl flags
constexpr UINT UIFIND_ALL = 0x00000000;
constexpr UINT UIFIND_VISIBLE = 0x00000001;
constexpr UINT UIFIND_ENABLED = 0x00000002;
constexpr UINT UIFIND_HITTEST = 0x00000004;
constexpr UINT UIFIND_TOP_FIRST = 0x00000008;
constexpr UINT UIFIND_ME_FIRST = 0x80000000;

// Control flags
constexpr UINT UIFLAG_TABSTOP = 0x00000001;
constexpr UINT UIFLAG_SETCURSOR = 0x00000002;
constexpr UINT UIFLAG_WANTRETURN = 0x00000004;

// Button states (bit set)
constexpr UINT UISTATE_FOCUSED = 0x00000001;
constexpr UINT UISTATE_SELECTED = 0x00000002;
constexpr UINT UISTATE_DISABLED = 0x00000004;
constexpr UINT UISTATE_HOT = 0x00000008;
constexpr UINT UISTATE_PUSHED = 0x00000010;
constexpr UINT UISTATE_READONLY = 0x00000020;
constexpr UINT UISTATE_CAPTURED = 0x00000040;

using FINDCONTROLPROC = CControlUI* (*)(CControlUI*, void*);

class CControlUI {
 public:
  CControlUI();
  virtual ~CControlUI();

  // ---- Identity ---------------------------------------------------------
  virtual CDuiString GetName() const { return m_sName; }
  virtual void SetName(const std::string& name) { m_sName = name; }
  // "ControlUI", "ButtonUI", ... (the class name without the leading C).
  virtual const char* GetClass() const { return "ControlUI"; }
  // Cheap dynamic cast by interface name ("Control", "Label", "Button", ...).
  virtual void* GetInterface(const std::string& name);
  virtual UINT GetControlFlags() const { return 0; }

  // ---- Tree -------------------------------------------------------------
  CPaintManagerUI* GetManager() const { return m_pManager; }
  // Called when the control enters a window; containers pass it on.
  virtual void SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit = true);
  CControlUI* GetParent() const { return m_pParent; }
  // Controls that the tree search descends into; a container's children.
  virtual CControlUI* FindControl(FINDCONTROLPROC Proc, void* pData, UINT uFlags);

  // ---- Text ---------------------------------------------------------------
  virtual CDuiString GetText() const { return m_sText; }
  virtual void SetText(const std::string& text);
  CDuiString GetToolTip() const { return m_sToolTip; }
  void SetToolTip(const std::string& tip) { m_sToolTip = tip; }
  int GetFont() const { return m_iFont; }
  void SetFont(int index);

  // ---- State --------------------------------------------------------------
  virtual bool IsVisible() const { return m_bVisible && m_bInternVisible; }
  virtual void SetVisible(bool bVisible = true);
  // Visibility given by a hidden ancestor or an unselected tab page.
  virtual void SetInternVisible(bool bVisible = true);
  virtual bool IsEnabled() const { return m_bEnabled; }
  virtual void SetEnabled(bool bEnable = true);
  bool IsFocused() const { return m_bFocused; }
  virtual void SetFocus();
  bool IsMouseEnabled() const { return m_bMouseEnabled; }
  void SetMouseEnabled(bool enable) { m_bMouseEnabled = enable; }
  // Clicks the control as a mouse click would ("click" for buttons, a
  // selection for options); false when it is disabled or hidden.
  virtual bool Activate();

  // ---- Placement ----------------------------------------------------------
  const RECT& GetPos() const { return m_rcItem; }
  // Set by the parent's layout; a control moves its children here.
  virtual void SetPos(RECT rc, bool bNeedInvalidate = true);
  int GetWidth() const { return m_rcItem.right - m_rcItem.left; }
  int GetHeight() const { return m_rcItem.bottom - m_rcItem.top; }
  int GetX() const { return m_rcItem.left; }
  int GetY() const { return m_rcItem.top; }
  RECT GetPadding() const { return m_rcPadding; }
  void SetPadding(RECT rc);
  SIZE GetFixedXY() const { return m_cXY; }
  void SetFixedXY(SIZE sz);
  int GetFixedWidth() const { return m_cxyFixed.cx; }
  void SetFixedWidth(int cx);
  int GetFixedHeight() const { return m_cxyFixed.cy; }
  void SetFixedHeight(int cy);
  int GetMinWidth() const { return m_cxyMin.cx; }
  void SetMinWidth(int cx);
  int GetMaxWidth() const { return m_cxyMax.cx; }
  void SetMaxWidth(int cx);
  int GetMinHeight() const { return m_cxyMin.cy; }
  void SetMinHeight(int cy);
  int GetMaxHeight() const { return m_cxyMax.cy; }
  void SetMaxHeight(int cy);
  // A floating control is placed by its "pos" / fixed XY relative to its
  // parent's top-left and is not part of the parent's flow.
  bool IsFloat() const { return m_bFloat; }
  void SetFloat(bool bFloat = true);
  // The size the control asks its parent for (0 = take what is left).
  virtual SIZE EstimateSize(SIZE szAvailable);

  // ---- Look ---------------------------------------------------------------
  DWORD_COLOR GetBkColor() const { return m_dwBackColor; }
  void SetBkColor(DWORD_COLOR color);
  CDuiString GetBkImage() const { return m_sBkImage; }
  void SetBkImage(const std::string& image);
  DWORD_COLOR GetBorderColor() const { return m_dwBorderColor; }
  void SetBorderColor(DWORD_COLOR color);
  int GetBorderSize() const { return m_nBorderSize; }
  void SetBorderSize(int size);
  SIZE GetBorderRound() const { return m_cxyBorderRound; }
  void SetBorderRound(SIZE cxy);

  // ---- Data ---------------------------------------------------------------
  CDuiString GetUserData() const { return m_sUserData; }
  void SetUserData(const std::string& data) { m_sUserData = data; }
  UINT_PTR GetTag() const { return m_pTag; }
  void SetTag(UINT_PTR tag) { m_pTag = tag; }

  // ---- Attributes (skin names) --------------------------------------------
  // Sets one attribute by its skin name; false for a name this control does
  // not know (the skin reader reports that as an error).
  virtual bool SetAttribute(const std::string& name, const std::string& value);
  // A list like `width="30" align="center"`.
  bool SetAttributeList(const std::string& list);

  // ---- Repaint and layout -------------------------------------------------
  void Invalidate();
  bool IsUpdateNeeded() const { return m_bUpdateNeeded; }
  void NeedUpdate();
  void NeedParentUpdate();

  // ---- Events and painting (used by the paint manager and subclasses) -----
  virtual void DoEvent(TEventUI& event);
  virtual void DoPaint(cairo_t* cr, const RECT& rcPaint);
  virtual void PaintBkColor(cairo_t* cr);
  virtual void PaintBkImage(cairo_t* cr);
  virtual void PaintStatusImage(cairo_t* cr) { (void)cr; }
  virtual void PaintText(cairo_t* cr) { (void)cr; }
  virtual void PaintBorder(cairo_t* cr);
  // Draws an image description ("file='a.png' source='..' dest='..'" or a
  // file name) into the control's rectangle; false when it cannot be loaded.
  bool DrawImage(cairo_t* cr, const std::string& image);

 protected:
  // The parent's flow changes when this control's size or visibility does.
  void SendNotifyToManager(const char* type, WPARAM wParam = 0, LPARAM lParam = 0);
  static bool ParseRect(const std::string& value, RECT* rc);
  static bool ParseSize(const std::string& value, SIZE* sz);
  static bool ParseColor(const std::string& value, DWORD_COLOR* color);
  static bool ParseBool(const std::string& value);

  CPaintManagerUI* m_pManager = nullptr;
  CControlUI* m_pParent = nullptr;
  CDuiString m_sName;
  CDuiString m_sText;
  CDuiString m_sToolTip;
  CDuiString m_sUserData;
  UINT_PTR m_pTag = 0;
  int m_iFont = -1;
  bool m_bVisible = true;
  bool m_bInternVisible = true;
  bool m_bEnabled = true;
  bool m_bMouseEnabled = true;
  bool m_bFocused = false;
  bool m_bFloat = false;
  bool m_bUpdateNeeded = true;
  RECT m_rcItem;
  RECT m_rcPadding;
  RECT m_rcFloatPos;  // "pos" of a floating control
  SIZE m_cXY;
  SIZE m_cxyFixed;
  SIZE m_cxyMin;
  SIZE m_cxyMax{9999, 9999};
  DWORD_COLOR m_dwBackColor = 0;
  DWORD_COLOR m_dwBorderColor = 0;
  int m_nBorderSize = 0;
  SIZE m_cxyBorderRound;
  CDuiString m_sBkImage;
};

// The first control of a tree (including the root itself) with this name;
// nullptr when none.
CControlUI* FindControlByName(CControlUI* root, const std::string& name);
