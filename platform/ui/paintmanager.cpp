#include "platform/ui/paintmanager.h"

#include <cairo.h>

#include <algorithm>
#include <cassert>
#include <cstdarg>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/ui/automation.h"
#include "platform/ui/nativewindow.h"
#include "platform/ui/native.h"
#include "platform/ui/render.h"
#include "platform/ui/window.h"
#include "platform/win/paths.h"

namespace {

void* g_instance = nullptr;
std::mutex g_pathMutex;
std::string g_resourcePath;
// Paint managers of this thread, for the pre-message filters of the loop.
thread_local std::vector<CPaintManagerUI*> t_managers;

constexpr UINT_PTR kHoverTimerId = 0xFFF0;
constexpr UINT kHoverDelayMs = 400;

DWORD NowMs() {
  return static_cast<DWORD>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

CControlUI* ReturnControl(CControlUI* c, void*) { return c; }

WPARAM KeyStateFlags() {
  WPARAM w = 0;
  if (GetKeyState(VK_SHIFT) < 0) w |= MK_SHIFT;
  if (GetKeyState(VK_CONTROL) < 0) w |= MK_CONTROL;
  return w;
}

}  // namespace

// ---- Process-wide ----------------------------------------------------------------------

bool CPaintManagerUI::Initialize() {
  static std::once_flag once;
  static bool ok = true;
  std::call_once(once, [] {
    ui::GetBackend();
    const char* path = std::getenv("UI_AUTOMATION");
    if (path && *path) {
      if (!ui::StartAutomation(path)) std::fprintf(stderr, "ui: automation socket %s could not be opened\n", path);
    }
  });
  return ok;
}

void CPaintManagerUI::SetInstance(void* hInstance) {
  g_instance = hInstance;
  Initialize();
}

void* CPaintManagerUI::GetInstance() { return g_instance; }

CDuiString CPaintManagerUI::GetInstancePath() { return GetProgramDir() + "/"; }

void CPaintManagerUI::SetResourcePath(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_pathMutex);
  g_resourcePath = path;
  while (g_resourcePath.size() > 1 && g_resourcePath.back() == '/') g_resourcePath.pop_back();
}

CDuiString CPaintManagerUI::GetResourcePath() {
  std::lock_guard<std::mutex> lock(g_pathMutex);
  if (g_resourcePath.empty()) return GetProgramDir() + "/res/xml";
  return g_resourcePath;
}

bool CPaintManagerUI::IsHeadless() { return ui::GetBackend().IsHeadless(); }

void CPaintManagerUI::MessageLoop() {
  MSG msg;
  while (::GetMessage(&msg, 0, 0, 0)) {
    if (!CPaintManagerUI::TranslateMessage(&msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessage(&msg);
    }
  }
}

bool CPaintManagerUI::TranslateMessage(const MSG* pMsg) {
  if (!pMsg || !pMsg->hwnd) return false;
  // Copy: a filter may open or close windows.
  std::vector<CPaintManagerUI*> managers = t_managers;
  for (CPaintManagerUI* pm : managers) {
    if (std::find(t_managers.begin(), t_managers.end(), pm) == t_managers.end()) continue;
    if (pm->m_hWndPaint != pMsg->hwnd) continue;
    LRESULT lRes = 0;
    if (pm->PreMessageHandler(pMsg->message, pMsg->wParam, pMsg->lParam, lRes)) return true;
  }
  return false;
}

void CPaintManagerUI::AssertOwningThread() const {
  // Windows and their controls belong to the thread that made them; workers post.
  assert(m_threadId == 0 || m_threadId == ::GetCurrentThreadId());
}

// ---- Construction -----------------------------------------------------------------------

CPaintManagerUI::CPaintManagerUI() = default;

CPaintManagerUI::~CPaintManagerUI() {
  t_managers.erase(std::remove(t_managers.begin(), t_managers.end(), this), t_managers.end());
  if (m_hWndPaint) {
    ui::RegistryLock registry;
    if (ui::NativeWindow* nw = registry.Find(m_hWndPaint); nw && nw->pm == this) nw->pm = nullptr;
  }
  RemoveAllTimers();
  CControlUI* root = m_pRoot;
  m_pRoot = nullptr;
  delete root;
  m_asyncNotify.clear();
}

void CPaintManagerUI::Init(HWND hWnd, const char* name) {
  Initialize();
  m_hWndPaint = hWnd;
  m_threadId = ::GetCurrentThreadId();
  m_sName = name ? name : "";
  if (ui::NativeWindow* nw = ui::FindNative(hWnd)) nw->pm = this;
  if (std::find(t_managers.begin(), t_managers.end(), this) == t_managers.end()) t_managers.push_back(this);
}

CWindowWnd* CPaintManagerUI::GetWindow() const { return CWindowWnd::FromHandle(m_hWndPaint); }

SIZE CPaintManagerUI::GetClientSize() const {
  RECT rc;
  if (m_hWndPaint && ::GetClientRect(m_hWndPaint, &rc)) return SIZE{rc.right - rc.left, rc.bottom - rc.top};
  return m_szInitWindowSize;
}

void CPaintManagerUI::SetInitSize(int cx, int cy) {
  m_szInitWindowSize = SIZE{cx, cy};
  if (!m_pRoot && m_hWndPaint) ::SetWindowPos(m_hWndPaint, 0, 0, 0, cx, cy, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
}

// ---- Fonts ------------------------------------------------------------------------------

void CPaintManagerUI::AddFont(int id, const TFontInfo& font, bool bDefault) {
  m_fonts[id] = font;
  if (bDefault) m_defaultFont = font;
}

const TFontInfo& CPaintManagerUI::GetFontInfo(int id) const {
  auto it = m_fonts.find(id);
  return it == m_fonts.end() ? m_defaultFont : it->second;
}

SIZE CPaintManagerUI::GetTextSize(const std::string& text, int font, bool bHtml) const {
  return CRenderEngine::GetTextSize(const_cast<CPaintManagerUI*>(this), text, font, DT_SINGLELINE, bHtml);
}

// ---- Tree ---------------------------------------------------------------------------------

bool CPaintManagerUI::AttachDialog(CControlUI* pControl) {
  if (!pControl) return false;
  SetFocus(nullptr);
  m_pEventHover = nullptr;
  m_pEventClick = nullptr;
  if (m_pRoot && m_pRoot != pControl) {
    CControlUI* old = m_pRoot;
    m_pRoot = nullptr;
    delete old;
  }
  m_pRoot = pControl;
  m_bUpdateNeeded = true;
  m_bFirstLayout = true;
  InitControls(pControl, nullptr);
  Invalidate();
  return true;
}

bool CPaintManagerUI::InitControls(CControlUI* pControl, CControlUI* pParent) {
  if (!pControl) return false;
  if (pControl->GetManager() != this) pControl->SetManager(this, pParent ? pParent : pControl->GetParent(), true);
  return true;
}

void CPaintManagerUI::ReapObjects(CControlUI* pControl) {
  if (!pControl) return;
  if (m_pFocus == pControl) m_pFocus = nullptr;
  if (m_pEventHover == pControl) m_pEventHover = nullptr;
  if (m_pEventClick == pControl) m_pEventClick = nullptr;
  KillTimer(pControl);
  for (auto& n : m_asyncNotify)
    if (n.pSender == pControl) n.pSender = nullptr;
  for (auto& [name, group] : m_optionGroups)
    group.erase(std::remove(group.begin(), group.end(), pControl), group.end());
}

CControlUI* CPaintManagerUI::FindControl(const std::string& name) const { return FindControlByName(m_pRoot, name); }

CControlUI* CPaintManagerUI::FindControl(POINT pt) const {
  if (!m_pRoot) return nullptr;
  return m_pRoot->FindControl(ReturnControl, &pt, UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST);
}

CControlUI* CPaintManagerUI::FindSubControlByName(CControlUI* pParent, const std::string& name) const {
  return FindControlByName(pParent ? pParent : m_pRoot, name);
}

CControlUI* CPaintManagerUI::FindSubControlByPoint(CControlUI* pParent, POINT pt) const {
  CControlUI* p = pParent ? pParent : m_pRoot;
  return p ? p->FindControl(ReturnControl, &pt, UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST) : nullptr;
}

namespace {
struct ClassSearch {
  std::string cls;
  std::vector<CControlUI*> found;
};
CControlUI* CollectClass(CControlUI* c, void* data) {
  auto* s = static_cast<ClassSearch*>(data);
  if (s->cls == c->GetClass()) s->found.push_back(c);
  return nullptr;
}
}  // namespace

std::vector<CControlUI*> CPaintManagerUI::FindSubControlsByClass(CControlUI* pParent, const std::string& cls) const {
  ClassSearch s{cls, {}};
  CControlUI* p = pParent ? pParent : m_pRoot;
  if (p) p->FindControl(CollectClass, &s, UIFIND_ALL);
  return s.found;
}

// ---- Option groups ------------------------------------------------------------------------

void CPaintManagerUI::AddOptionGroup(const std::string& group, CControlUI* pControl) {
  auto& v = m_optionGroups[group];
  if (std::find(v.begin(), v.end(), pControl) == v.end()) v.push_back(pControl);
}

const std::vector<CControlUI*>* CPaintManagerUI::GetOptionGroup(const std::string& group) const {
  auto it = m_optionGroups.find(group);
  return it == m_optionGroups.end() ? nullptr : &it->second;
}

void CPaintManagerUI::RemoveOptionGroup(const std::string& group, CControlUI* pControl) {
  auto it = m_optionGroups.find(group);
  if (it == m_optionGroups.end()) return;
  it->second.erase(std::remove(it->second.begin(), it->second.end(), pControl), it->second.end());
}

// ---- Focus, hot, capture --------------------------------------------------------------------

void CPaintManagerUI::SetFocus(CControlUI* pControl) {
  if (pControl == m_pFocus) return;
  if (pControl && pControl->GetManager() != this) return;
  if (CControlUI* old = m_pFocus) {
    m_pFocus = nullptr;
    TEventUI e;
    e.Type = UIEVENT_KILLFOCUS;
    e.pSender = pControl;
    e.dwTimestamp = NowMs();
    old->DoEvent(e);
  }
  if (pControl && pControl->IsVisible() && pControl->IsEnabled()) {
    m_pFocus = pControl;
    TEventUI e;
    e.Type = UIEVENT_SETFOCUS;
    e.pSender = pControl;
    e.dwTimestamp = NowMs();
    pControl->DoEvent(e);
  }
}

namespace {
struct TabSearch {
  std::vector<CControlUI*> stops;
};
CControlUI* CollectTabStops(CControlUI* c, void* data) {
  if ((c->GetControlFlags() & UIFLAG_TABSTOP) && c->IsVisible() && c->IsEnabled())
    static_cast<TabSearch*>(data)->stops.push_back(c);
  return nullptr;
}
}  // namespace

bool CPaintManagerUI::SetNextTabControl(bool bForward) {
  if (!m_pRoot) return false;
  TabSearch s;
  m_pRoot->FindControl(CollectTabStops, &s, UIFIND_VISIBLE | UIFIND_ENABLED | UIFIND_ME_FIRST);
  if (s.stops.empty()) return false;
  auto it = std::find(s.stops.begin(), s.stops.end(), m_pFocus);
  size_t n = s.stops.size();
  size_t i = it == s.stops.end() ? (bForward ? 0 : n - 1)
                                 : (static_cast<size_t>(it - s.stops.begin()) + (bForward ? 1 : n - 1)) % n;
  SetFocusCues(true);
  SetFocus(s.stops[i]);
  return true;
}

void CPaintManagerUI::SetFocusCues(bool on) {
  if (m_bFocusCues == on) return;
  m_bFocusCues = on;
  if (m_pFocus) m_pFocus->Invalidate();
}

bool CPaintManagerUI::FocusFirstEntry() {
  if (!m_pRoot) return false;
  TabSearch s;
  m_pRoot->FindControl(CollectTabStops, &s, UIFIND_VISIBLE | UIFIND_ENABLED | UIFIND_ME_FIRST);
  for (CControlUI* c : s.stops) {
    if (!c->GetInterface("Edit")) continue;
    SetFocus(c);
    return m_pFocus == c;
  }
  return false;
}

void CPaintManagerUI::SetCapture() { m_bMouseCapture = true; }
void CPaintManagerUI::ReleaseCapture() { m_bMouseCapture = false; }

// ---- Notifications --------------------------------------------------------------------------

bool CPaintManagerUI::AddNotifier(INotifyUI* pControl) {
  if (!pControl || std::find(m_notifiers.begin(), m_notifiers.end(), pControl) != m_notifiers.end()) return false;
  m_notifiers.push_back(pControl);
  return true;
}

bool CPaintManagerUI::RemoveNotifier(INotifyUI* pControl) {
  auto it = std::find(m_notifiers.begin(), m_notifiers.end(), pControl);
  if (it == m_notifiers.end()) return false;
  m_notifiers.erase(it);
  return true;
}

void CPaintManagerUI::SendNotify(TNotifyUI& Msg, bool bAsync) {
  AssertOwningThread();
  Msg.dwTimestamp = NowMs();
  if (Msg.ptMouse.x == 0 && Msg.ptMouse.y == 0) Msg.ptMouse = m_ptLastMousePos;
  if (bAsync) {
    m_asyncNotify.push_back(Msg);
    if (!m_bAsyncPosted && m_hWndPaint) {
      m_bAsyncPosted = ::PostMessage(m_hWndPaint, WM_UI_ASYNCNOTIFY, 0, 0) != FALSE;
    }
    return;
  }
  std::vector<INotifyUI*> notifiers = m_notifiers;
  for (INotifyUI* n : notifiers) {
    if (std::find(m_notifiers.begin(), m_notifiers.end(), n) == m_notifiers.end()) continue;
    n->Notify(Msg);
  }
}

void CPaintManagerUI::SendNotify(CControlUI* pControl, const std::string& type, WPARAM wParam, LPARAM lParam,
                                 bool bAsync) {
  TNotifyUI msg;
  msg.pSender = pControl;
  msg.sType = type;
  msg.wParam = wParam;
  msg.lParam = lParam;
  if (type == DUI_MSGTYPE_MENU) msg.ptMouse = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  SendNotify(msg, bAsync);
}

void CPaintManagerUI::SendAsyncNotifications() {
  m_bAsyncPosted = false;
  while (!m_asyncNotify.empty()) {
    TNotifyUI msg = m_asyncNotify.front();
    m_asyncNotify.pop_front();
    // A notification whose control was destroyed meanwhile is dropped.
    if (!msg.pSender) continue;
    std::vector<INotifyUI*> notifiers = m_notifiers;
    for (INotifyUI* n : notifiers) {
      if (std::find(m_notifiers.begin(), m_notifiers.end(), n) == m_notifiers.end()) continue;
      n->Notify(msg);
    }
  }
}

// ---- Message filters ----------------------------------------------------------------------

bool CPaintManagerUI::AddPreMessageFilter(IMessageFilterUI* pFilter) {
  if (!pFilter || std::find(m_preFilters.begin(), m_preFilters.end(), pFilter) != m_preFilters.end()) return false;
  m_preFilters.push_back(pFilter);
  return true;
}

bool CPaintManagerUI::RemovePreMessageFilter(IMessageFilterUI* pFilter) {
  auto it = std::find(m_preFilters.begin(), m_preFilters.end(), pFilter);
  if (it == m_preFilters.end()) return false;
  m_preFilters.erase(it);
  return true;
}

bool CPaintManagerUI::AddMessageFilter(IMessageFilterUI* pFilter) {
  if (!pFilter || std::find(m_filters.begin(), m_filters.end(), pFilter) != m_filters.end()) return false;
  m_filters.push_back(pFilter);
  return true;
}

bool CPaintManagerUI::RemoveMessageFilter(IMessageFilterUI* pFilter) {
  auto it = std::find(m_filters.begin(), m_filters.end(), pFilter);
  if (it == m_filters.end()) return false;
  m_filters.erase(it);
  return true;
}

bool CPaintManagerUI::PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
  std::vector<IMessageFilterUI*> filters = m_preFilters;
  for (IMessageFilterUI* f : filters) {
    if (std::find(m_preFilters.begin(), m_preFilters.end(), f) == m_preFilters.end()) continue;
    bool handled = false;
    LRESULT r = f->MessageHandler(uMsg, wParam, lParam, handled);
    if (handled) {
      lRes = r;
      return true;
    }
  }
  return false;
}

// ---- Timers ----------------------------------------------------------------------------------

bool CPaintManagerUI::SetTimer(CControlUI* pControl, UINT nTimerID, UINT uElapse) {
  if (!pControl || !m_hWndPaint) return false;
  for (Timer& t : m_timers) {
    if (t.control == pControl && t.local_id == nTimerID)
      return ::SetTimer(m_hWndPaint, t.win_id, uElapse, nullptr) != 0;
  }
  Timer t{pControl, nTimerID, m_nextTimerId++};
  if (::SetTimer(m_hWndPaint, t.win_id, uElapse, nullptr) == 0) return false;
  m_timers.push_back(t);
  return true;
}

bool CPaintManagerUI::KillTimer(CControlUI* pControl, UINT nTimerID) {
  for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
    if (it->control == pControl && it->local_id == nTimerID) {
      if (m_hWndPaint) ::KillTimer(m_hWndPaint, it->win_id);
      m_timers.erase(it);
      return true;
    }
  }
  return false;
}

void CPaintManagerUI::KillTimer(CControlUI* pControl) {
  for (auto it = m_timers.begin(); it != m_timers.end();) {
    if (it->control == pControl) {
      if (m_hWndPaint) ::KillTimer(m_hWndPaint, it->win_id);
      it = m_timers.erase(it);
    } else {
      ++it;
    }
  }
}

void CPaintManagerUI::RemoveAllTimers() {
  for (Timer& t : m_timers)
    if (m_hWndPaint) ::KillTimer(m_hWndPaint, t.win_id);
  m_timers.clear();
}

// ---- Layout and painting ----------------------------------------------------------------------

RECT CPaintManagerUI::ClientRect() const {
  SIZE client = GetClientSize();
  return RECT{0, 0, client.cx, client.cy};
}

void CPaintManagerUI::QueuePaint() {
  if (!m_hWndPaint || m_bPaintQueued) return;
  if (!::IsWindowVisible(m_hWndPaint)) return;
  m_bPaintQueued = ::PostMessage(m_hWndPaint, WM_PAINT, 0, 0) != FALSE;
}

void CPaintManagerUI::Invalidate() {
  AssertOwningThread();
  m_bDirtyAll = true;
  QueuePaint();
}

void CPaintManagerUI::Invalidate(const RECT& rc) {
  AssertOwningThread();
  if (rc.right <= rc.left || rc.bottom <= rc.top) return;
  if (m_rcDirty.right <= m_rcDirty.left || m_rcDirty.bottom <= m_rcDirty.top) {
    m_rcDirty = rc;
  } else {
    m_rcDirty = RECT{std::min(m_rcDirty.left, rc.left), std::min(m_rcDirty.top, rc.top),
                     std::max(m_rcDirty.right, rc.right), std::max(m_rcDirty.bottom, rc.bottom)};
  }
  QueuePaint();
}

bool CPaintManagerUI::UpdateLayout() {
  if (!m_pRoot) return false;
  RECT rc = ClientRect();
  const RECT& pos = m_pRoot->GetPos();
  if (!m_bUpdateNeeded && pos.left == rc.left && pos.top == rc.top && pos.right == rc.right && pos.bottom == rc.bottom)
    return false;
  // Controls that change while they are placed must not start another round.
  m_bUpdateNeeded = false;
  bool queued = m_bPaintQueued;
  m_bPaintQueued = true;
  m_pRoot->SetPos(rc, false);
  m_bPaintQueued = queued;
  m_bUpdateNeeded = false;
  return true;
}

void CPaintManagerUI::Paint(cairo_t* cr) {
  const bool laidOut = UpdateLayout();
  if (!m_pRoot) return;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  const RECT clip{static_cast<long>(std::floor(x1)), static_cast<long>(std::floor(y1)),
                  static_cast<long>(std::ceil(x2)), static_cast<long>(std::ceil(y2))};
  const RECT client = ClientRect();
  RECT rc;
  // Controls that moved may have left pixels outside the clip: all of the
  // window shows them anew.
  if (laidOut && (!IntersectRect(&rc, &client, &clip) || rc.left != client.left || rc.top != client.top ||
                  rc.right != client.right || rc.bottom != client.bottom)) {
    Invalidate();
  }
  if (!IntersectRect(&rc, &client, &clip)) return;
  m_pRoot->DoPaint(cr, rc);
}

bool CPaintManagerUI::RenderToPng(const std::string& path) {
  SIZE client = GetClientSize();
  if (client.cx <= 0 || client.cy <= 0) return false;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, client.cx, client.cy);
  cairo_t* cr = cairo_create(surface);
  SIZE round = m_hWndPaint ? GetWindowRoundCorner(m_hWndPaint) : SIZE{};
  if (round.cx > 0 || round.cy > 0) {
    CRenderEngine::DrawRoundColor(cr, RECT{0, 0, client.cx, client.cy}, round, 0);
    cairo_clip(cr);
  }
  Paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

void CPaintManagerUI::HandlePaint() {
  m_bPaintQueued = false;
  if (!m_pRoot) return;
  // Controls may have moved anywhere: all of the window shows them anew.
  if (UpdateLayout()) m_bDirtyAll = true;
  ++m_nPaintCount;
  if (m_bFirstLayout) {
    m_bFirstLayout = false;
    SendNotify(m_pRoot, DUI_MSGTYPE_WINDOWINIT);
  }
  // A paint asked for without a rectangle repaints everything.
  const bool none = m_rcDirty.right <= m_rcDirty.left || m_rcDirty.bottom <= m_rcDirty.top;
  RECT shown = ClientRect();
  if (!m_bDirtyAll && !none) IntersectRect(&shown, &shown, &m_rcDirty);
  m_bDirtyAll = false;
  m_rcDirty = RECT{};
  if (m_hWndPaint && shown.right > shown.left && shown.bottom > shown.top) {
    if (ui::NativeWindow* w = ui::FindNative(m_hWndPaint)) ui::GetBackend().Present(*w, shown);
  }
}

// ---- Messages -----------------------------------------------------------------------------------

void CPaintManagerUI::SetHotControl(CControlUI* pNewHover, const TEventUI& base) {
  if (pNewHover == m_pEventHover) return;
  TEventUI e = base;
  if (CControlUI* old = m_pEventHover) {
    m_pEventHover = nullptr;
    e.Type = UIEVENT_MOUSELEAVE;
    e.pSender = old;
    old->DoEvent(e);
  }
  m_pEventHover = pNewHover;
  if (pNewHover) {
    e.Type = UIEVENT_MOUSEENTER;
    e.pSender = pNewHover;
    pNewHover->DoEvent(e);
  }
  ShowHotToolTip();
  if (ui::NativeWindow* w = ui::FindNative(m_hWndPaint)) {
    int shape = 0;
    if (m_pEventHover && (m_pEventHover->GetControlFlags() & UIFLAG_SETCURSOR))
      shape = m_pEventHover->GetInterface("Edit") ? 2 : 1;
    ui::GetBackend().SetPointer(*w, shape);
  }
}

void CPaintManagerUI::ShowHotToolTip() {
  ui::NativeWindow* w = ui::FindNative(m_hWndPaint);
  if (!w) return;
  const bool shown = m_pEventHover && !m_bToolTipsHeld;
  ui::GetBackend().SetToolTip(*w, shown ? m_pEventHover->GetToolTip() : std::string());
}

void CPaintManagerUI::HoldToolTips(bool hold) {
  if (m_bToolTipsHeld == hold) return;
  m_bToolTipsHeld = hold;
  ShowHotToolTip();
}

void CPaintManagerUI::OnMouseMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  if (uMsg == WM_MOUSEWHEEL || uMsg == WM_CONTEXTMENU) {
    if (pt.x != -1 || pt.y != -1)
      ::ScreenToClient(m_hWndPaint, &pt);
    else
      pt = m_ptLastMousePos;
  }
  TEventUI e;
  e.ptMouse = pt;
  e.wKeyState = wParam;
  e.dwTimestamp = NowMs();
  if (uMsg != WM_MOUSELEAVE) m_ptLastMousePos = pt;
  switch (uMsg) {
    case WM_MOUSEMOVE: {
      if (m_hWndPaint) {
        ::SetTimer(m_hWndPaint, kHoverTimerId, kHoverDelayMs, nullptr);
        m_bHoverSent = false;
      }
      CControlUI* c = FindControl(pt);
      SetHotControl(c, e);
      CControlUI* target = m_pEventClick ? m_pEventClick : c;
      if (target) {
        e.Type = UIEVENT_MOUSEMOVE;
        e.pSender = target;
        target->DoEvent(e);
      }
      return;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      SetFocusCues(false);
      // A click activates its window, as on the other system (pop-up menus
      // close on the focus they lose here).
      if (::GetFocus() != m_hWndPaint) ::SetFocus(m_hWndPaint);
      CControlUI* c = FindControl(pt);
      if (!c) return;
      m_pEventClick = c;
      SetCapture();
      c->SetFocus();
      if (m_pEventClick != c) return;  // the focus change removed it
      e.Type = uMsg == WM_LBUTTONDOWN ? UIEVENT_BUTTONDOWN : UIEVENT_DBLCLICK;
      e.pSender = c;
      c->DoEvent(e);
      return;
    }
    case WM_LBUTTONUP: {
      ReleaseCapture();
      CControlUI* c = m_pEventClick;
      m_pEventClick = nullptr;
      if (!c) return;
      e.Type = UIEVENT_BUTTONUP;
      e.pSender = c;
      c->DoEvent(e);
      return;
    }
    case WM_RBUTTONDOWN: {
      SetFocusCues(false);
      if (::GetFocus() != m_hWndPaint) ::SetFocus(m_hWndPaint);
      CControlUI* c = FindControl(pt);
      if (!c) return;
      c->SetFocus();
      e.Type = UIEVENT_RBUTTONDOWN;
      e.pSender = c;
      c->DoEvent(e);
      return;
    }
    case WM_RBUTTONUP:
    case WM_CONTEXTMENU: {
      CControlUI* c = FindControl(pt);
      if (!c) return;
      e.Type = UIEVENT_CONTEXTMENU;
      e.pSender = c;
      e.lParam = MAKELPARAM(pt.x, pt.y);
      c->DoEvent(e);
      return;
    }
    case WM_MOUSEWHEEL: {
      CControlUI* c = FindControl(pt);
      if (!c) return;
      int delta = static_cast<int16_t>(HIWORD(wParam));
      e.Type = UIEVENT_SCROLLWHEEL;
      e.wParam = delta < 0 ? 1 : 0;
      e.pSender = c;
      c->DoEvent(e);
      return;
    }
    case WM_MOUSEHOVER: {
      if (m_pEventHover) {
        e.Type = UIEVENT_MOUSEHOVER;
        e.pSender = m_pEventHover;
        m_pEventHover->DoEvent(e);
      }
      return;
    }
    case WM_MOUSELEAVE:
      if (m_hWndPaint) ::KillTimer(m_hWndPaint, kHoverTimerId);
      SetHotControl(nullptr, e);
      return;
    default:
      return;
  }
}

void CPaintManagerUI::OnKeyMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  (void)lParam;
  if (uMsg == WM_KEYDOWN && wParam == VK_TAB) {
    SetNextTabControl(GetKeyState(VK_SHIFT) >= 0);
    return;
  }
  if (!m_pFocus) return;
  TEventUI e;
  e.Type = uMsg == WM_KEYDOWN ? UIEVENT_KEYDOWN : uMsg == WM_KEYUP ? UIEVENT_KEYUP : UIEVENT_CHAR;
  e.chKey = static_cast<unsigned>(wParam);
  e.wKeyState = KeyStateFlags();
  e.pSender = m_pFocus;
  e.ptMouse = m_ptLastMousePos;
  e.dwTimestamp = NowMs();
  m_pFocus->DoEvent(e);
}

bool CPaintManagerUI::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
  lRes = 0;
  if (!m_hWndPaint) return false;
  {
    std::vector<IMessageFilterUI*> filters = m_filters;
    for (IMessageFilterUI* f : filters) {
      bool handled = false;
      LRESULT r = f->MessageHandler(uMsg, wParam, lParam, handled);
      if (handled) {
        lRes = r;
        return true;
      }
    }
  }
  switch (uMsg) {
    case WM_UI_ASYNCNOTIFY:
      SendAsyncNotifications();
      return true;
    case WM_PAINT:
      HandlePaint();
      return true;
    case WM_SHOWWINDOW:
      if (wParam) {
        m_bPaintQueued = false;
        Invalidate();
      }
      return false;
    case WM_SIZE:
      m_bUpdateNeeded = true;
      Invalidate();
      return false;
    case WM_CLOSE:
      SetFocus(nullptr);
      SetHotControl(nullptr, TEventUI{});
      m_pEventClick = nullptr;
      return false;
    case WM_TIMER: {
      if (wParam == kHoverTimerId) {
        ::KillTimer(m_hWndPaint, kHoverTimerId);
        if (!m_bHoverSent) {
          m_bHoverSent = true;
          ::PostMessage(m_hWndPaint, WM_MOUSEHOVER, 0, MAKELPARAM(m_ptLastMousePos.x, m_ptLastMousePos.y));
        }
        return true;
      }
      for (const Timer& t : m_timers) {
        if (t.win_id != wParam) continue;
        TEventUI e;
        e.Type = UIEVENT_TIMER;
        e.pSender = t.control;
        e.wParam = t.local_id;
        e.lParam = lParam;
        e.dwTimestamp = NowMs();
        t.control->DoEvent(e);
        return true;
      }
      return false;
    }
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_CONTEXTMENU:
    case WM_MOUSEWHEEL:
    case WM_MOUSEHOVER:
    case WM_MOUSELEAVE:
      if (!::IsWindowEnabled(m_hWndPaint)) return true;
      OnMouseMessage(uMsg, wParam, lParam);
      return true;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
      if (!::IsWindowEnabled(m_hWndPaint)) return true;
      OnKeyMessage(uMsg, wParam, lParam);
      return true;
    case WM_SETFOCUS:
      // A window that gets the keyboard with no control holding the focus
      // hands it to its first entry, as a dialog does when it opens.
      if (!m_pFocus) FocusFirstEntry();
      return false;
    case WM_KILLFOCUS:
      m_bMouseCapture = false;
      return false;
    default:
      return false;
  }
}

void DuiTrace(const char* fmt, ...) {
  static const bool on = [] {
    const char* v = std::getenv("UI_TRACE");
    return v && *v && std::string(v) != "0";
  }();
  if (!on || !fmt) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
}
