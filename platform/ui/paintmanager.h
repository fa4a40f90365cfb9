// CPaintManagerUI: one per window. It owns the window's control tree, fonts
// and skin settings (caption, size box, round corners, sizes), turns window
// messages into control events, keeps focus, hot and captured controls,
// control timers and the queue of asynchronous notifications, lays the tree
// out and paints it.
//
// A window passes every message it does not handle itself to MessageHandler.
// Statics hold what is process-wide: the resource path (skin folder), the
// message loop and the pre-message filters of all windows.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/control.h"

class CWindowWnd;

struct TFontInfo {
  std::string sFontName = "Noto Sans CJK SC";
  int iSize = 14;  // pixels
  bool bBold = false;
  bool bUnderline = false;
  bool bItalic = false;
};

class CPaintManagerUI {
 public:
  CPaintManagerUI();
  ~CPaintManagerUI();

  // ---- Process-wide -----------------------------------------------------------
  // Starts the toolkit for this process: the back end (GTK or headless) and,
  // when UI_AUTOMATION names a socket path, the automation listener. Called
  // by SetInstance; safe to call more than once. Returns false when the GTK
  // back end was forced but no display could be opened.
  static bool Initialize();
  static void SetInstance(void* hInstance);
  static void* GetInstance();
  // The program's folder, ending with "/" (so GetInstancePath() + "res/xml"
  // is the usual skin folder).
  static CDuiString GetInstancePath();
  // Folder of the skins (ends without "/"); relative file names of skins and
  // images are taken from here.
  static void SetResourcePath(const std::string& path);
  static CDuiString GetResourcePath();
  // Runs the calling thread's message loop until WM_QUIT; pre-message filters
  // see each message first.
  static void MessageLoop();
  // Offers a message to the pre-message filters of its window (and of the
  // windows that own it); true when one consumed it.
  static bool TranslateMessage(const MSG* pMsg);
  // True when the headless back end runs (no pixels on a screen).
  static bool IsHeadless();

  // ---- Window -----------------------------------------------------------------
  void Init(HWND hWnd, const char* name = nullptr);
  HWND GetPaintWindow() const { return m_hWndPaint; }
  CWindowWnd* GetWindow() const;
  POINT GetMousePos() const { return m_ptLastMousePos; }
  SIZE GetClientSize() const;
  SIZE GetInitSize() const { return m_szInitWindowSize; }
  // Also resizes the window when it exists.
  void SetInitSize(int cx, int cy);
  RECT GetSizeBox() const { return m_rcSizeBox; }
  void SetSizeBox(RECT rc) { m_rcSizeBox = rc; }
  RECT GetCaptionRect() const { return m_rcCaption; }
  void SetCaptionRect(RECT rc) { m_rcCaption = rc; }
  SIZE GetRoundCorner() const { return m_szRoundCorner; }
  void SetRoundCorner(int cx, int cy) { m_szRoundCorner = SIZE{cx, cy}; }
  SIZE GetMinInfo() const { return m_szMinWindow; }
  void SetMinInfo(int cx, int cy) { m_szMinWindow = SIZE{cx, cy}; }
  SIZE GetMaxInfo() const { return m_szMaxWindow; }
  void SetMaxInfo(int cx, int cy) { m_szMaxWindow = SIZE{cx, cy}; }
  // The skin file the tree was read from (for the automation listing).
  CDuiString GetSkinFile() const { return m_sSkinFile; }
  void SetSkinFile(const std::string& file) { m_sSkinFile = file; }

  // ---- Fonts ------------------------------------------------------------------
  // Font ids come from the skin's <Font id=".."/>; -1 is the default font.
  void AddFont(int id, const TFontInfo& font, bool bDefault = false);
  const TFontInfo& GetFontInfo(int id) const;
  const TFontInfo& GetDefaultFontInfo() const { return m_defaultFont; }
  DWORD_COLOR GetDefaultTextColor() const { return m_dwDefaultTextColor; }
  void SetDefaultTextColor(DWORD_COLOR c) { m_dwDefaultTextColor = c; }
  DWORD_COLOR GetDefaultDisabledColor() const { return m_dwDefaultDisabledColor; }
  // Width and height of a text in a font of this window (markup allowed when
  // bHtml); what a label of that font needs.
  SIZE GetTextSize(const std::string& text, int font, bool bHtml = false) const;

  // ---- Tree -------------------------------------------------------------------
  bool AttachDialog(CControlUI* pControl);
  // Called by controls when they enter the tree.
  bool InitControls(CControlUI* pControl, CControlUI* pParent = nullptr);
  // Forgets a control that is being destroyed (focus, hot, capture, timers,
  // queued notifications).
  void ReapObjects(CControlUI* pControl);
  CControlUI* GetRoot() const { return m_pRoot; }
  CControlUI* FindControl(const std::string& name) const;
  // The topmost visible, enabled control under a client point.
  CControlUI* FindControl(POINT pt) const;
  CControlUI* FindSubControlByName(CControlUI* pParent, const std::string& name) const;
  CControlUI* FindSubControlByPoint(CControlUI* pParent, POINT pt) const;
  // Every control of a class ("ButtonUI") below pParent.
  std::vector<CControlUI*> FindSubControlsByClass(CControlUI* pParent, const std::string& cls) const;

  // ---- Option groups ----------------------------------------------------------
  void AddOptionGroup(const std::string& group, CControlUI* pControl);
  const std::vector<CControlUI*>* GetOptionGroup(const std::string& group) const;
  void RemoveOptionGroup(const std::string& group, CControlUI* pControl);

  // ---- Focus, hot, capture ---------------------------------------------------------
  CControlUI* GetFocus() const { return m_pFocus; }
  // Moves the keyboard focus; sends "killfocus" to the old control and
  // "setfocus" to the new one (nullptr clears the focus).
  void SetFocus(CControlUI* pControl);
  // Moves the focus to the next (or previous) control that takes the Tab key.
  bool SetNextTabControl(bool bForward = true);
  // True while the focus was last moved with the keyboard (Tab): the focused
  // control then shows that it has it. A mouse press ends it.
  bool ShowsFocusCues() const { return m_bFocusCues; }
  // Gives the focus to the first visible, enabled entry (edit) of the
  // window; false when it has none.
  bool FocusFirstEntry();
  CControlUI* GetHot() const { return m_pEventHover; }
  // While a drop-down of the window is open, no tooltip shows: one shown
  // under the pointer would lie over the drop-down's first choices. Closed,
  // the control under the pointer gets its tooltip back.
  void HoldToolTips(bool hold);
  void SetCapture();
  void ReleaseCapture();
  bool IsCaptured() const { return m_bMouseCapture; }

  // ---- Notifications ---------------------------------------------------------------
  bool AddNotifier(INotifyUI* pControl);
  bool RemoveNotifier(INotifyUI* pControl);
  // Sends a notification to every notifier: at once, or (bAsync) from the
  // window's message queue after the current message.
  void SendNotify(TNotifyUI& Msg, bool bAsync = false);
  void SendNotify(CControlUI* pControl, const std::string& type, WPARAM wParam = 0, LPARAM lParam = 0,
                  bool bAsync = false);

  // ---- Message filters ---------------------------------------------------------------
  bool AddPreMessageFilter(IMessageFilterUI* pFilter);
  bool RemovePreMessageFilter(IMessageFilterUI* pFilter);
  bool AddMessageFilter(IMessageFilterUI* pFilter);
  bool RemoveMessageFilter(IMessageFilterUI* pFilter);
  bool PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);

  // ---- Control timers ("timer" notification, wParam the id) ---------------------------
  bool SetTimer(CControlUI* pControl, UINT nTimerID, UINT uElapse);
  bool KillTimer(CControlUI* pControl, UINT nTimerID);
  void KillTimer(CControlUI* pControl);
  void RemoveAllTimers();

  // ---- Layout and painting ---------------------------------------------------------
  void NeedUpdate() { m_bUpdateNeeded = true; }
  // The tree is to be laid out again before the next paint.
  bool IsUpdateNeeded() const { return m_bUpdateNeeded; }
  // Marks the whole window for repainting (a WM_PAINT is queued when it is
  // shown).
  void Invalidate();
  // Marks rc of the client area for repainting; the next paint shows the
  // union of the rectangles marked since the last.
  void Invalidate(const RECT& rc);
  // Lays the tree out for the current client size when something changed;
  // true when it did.
  bool UpdateLayout();
  // Paints the controls that meet the context's clip into a cairo context of
  // the client size.
  void Paint(cairo_t* cr);
  // Lays out and paints the window into a PNG file; false when it cannot be
  // written.
  bool RenderToPng(const std::string& path);
  // Number of WM_PAINT messages handled (windows and tests wait for the first).
  int GetPaintCount() const { return m_nPaintCount; }

  // ---- The window procedure's part -------------------------------------------------
  // Handles what the toolkit does with a window message (paint, size, mouse,
  // keys, focus, timers, queued notifications); true when handled, with the
  // result in lRes.
  bool MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);

 private:
  // Debug builds stop when a control is touched from another thread.
  void AssertOwningThread() const;
  void SendAsyncNotifications();
  void OnMouseMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
  void OnKeyMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
  void SetHotControl(CControlUI* pNewHover, const TEventUI& base);
  void ShowHotToolTip();
  void SetFocusCues(bool on);
  void HandlePaint();
  void QueuePaint();
  RECT ClientRect() const;

  HWND m_hWndPaint = 0;
  DWORD m_threadId = 0;
  CControlUI* m_pRoot = nullptr;
  CControlUI* m_pFocus = nullptr;
  CControlUI* m_pEventHover = nullptr;
  CControlUI* m_pEventClick = nullptr;
  bool m_bMouseCapture = false;
  bool m_bToolTipsHeld = false;
  bool m_bUpdateNeeded = true;
  bool m_bFirstLayout = true;
  bool m_bPaintQueued = false;
  // What the next paint shows: all of the window, or m_rcDirty (empty: none).
  bool m_bDirtyAll = false;
  RECT m_rcDirty{};
  bool m_bHoverSent = false;
  bool m_bFocusCues = false;
  int m_nPaintCount = 0;
  POINT m_ptLastMousePos;
  SIZE m_szInitWindowSize;
  SIZE m_szMinWindow;
  SIZE m_szMaxWindow;
  SIZE m_szRoundCorner;
  RECT m_rcSizeBox;
  RECT m_rcCaption;
  CDuiString m_sSkinFile;
  CDuiString m_sName;
  TFontInfo m_defaultFont;
  std::map<int, TFontInfo> m_fonts;
  DWORD_COLOR m_dwDefaultTextColor = 0xFF333333;
  DWORD_COLOR m_dwDefaultDisabledColor = 0xFFA7A6AA;
  std::vector<INotifyUI*> m_notifiers;
  std::vector<IMessageFilterUI*> m_preFilters;
  std::vector<IMessageFilterUI*> m_filters;
  std::deque<TNotifyUI> m_asyncNotify;
  bool m_bAsyncPosted = false;
  std::map<std::string, std::vector<CControlUI*>> m_optionGroups;
  struct Timer {
    CControlUI* control;
    UINT local_id;
    UINT_PTR win_id;
  };
  std::vector<Timer> m_timers;
  UINT_PTR m_nextTimerId = 0x1000;
};

// The toolkit's debug trace: printf-style text to standard error when the
// environment has UI_TRACE set (not 0); nothing otherwise.
void DuiTrace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
#define DUITRACE(...) DuiTrace(__VA_ARGS__)

// Messages the toolkit posts to its own windows (handled by MessageHandler).
constexpr UINT WM_UI_ASYNCNOTIFY = WM_APP + 0x3F0;
constexpr UINT WM_UI_HOVERCHECK = WM_APP + 0x3F1;
