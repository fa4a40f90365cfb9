#include "teacher/windows/popwnd.h"

#include <algorithm>

namespace {
// The least room between the text and the buttons.
constexpr int kTextButtonsGap = 12;
}  // namespace

CPopWnd::CPopWnd(CControlUI* owner) : m_pOwner(owner) {}

CPopWnd::CPopWnd(const RECT& place) : m_hasPlace(true), m_place(place) {}

UINT CPopWnd::ShowConfirm(const char* text) { return Show(text, 0); }
UINT CPopWnd::ShowWarning(const char* text) { return Show(text, 1); }
UINT CPopWnd::ShowSuccess(const char* text) { return Show(text, 2); }

UINT CPopWnd::Show(const char* text, int kind) {
  HWND parent = m_pOwner && m_pOwner->GetManager() ? m_pOwner->GetManager()->GetPaintWindow() : 0;
  // A box whose skin cannot be read is destroyed inside Create, and this
  // object with it: nothing of it may be touched after a failure. It is
  // shown by the modal loop, once it has its text, size and place.
  if (!Create(parent, GetWindowClassName(), WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_OVERLAPPEDWINDOW, 0))
    return 0;
  SetContent(text, kind);
  FitText();
  Place();
  return ShowModal();
}

void CPopWnd::SetContent(const char* text, int kind) {
  CControlUI* msgText = m_pm.FindControl("msgText");
  const char* icons[] = {"confrimIconBtn", "warningIocnBtn", "successIconBtn"};
  CControlUI* cancel = m_pm.FindControl("cancelBtn");
  if (msgText) {
    msgText->SetText(text ? text : "");
    msgText->SetToolTip(text ? text : "");
  }
  for (const char* name : icons)
    if (CControlUI* icon = m_pm.FindControl(name)) icon->SetVisible(false);
  if (cancel) cancel->SetVisible(false);
  if (kind >= 0 && kind <= 2)
    if (CControlUI* icon = m_pm.FindControl(icons[kind])) icon->SetVisible(true);
  if (kind == 0 && cancel) cancel->SetVisible(true);
}

void CPopWnd::FitText() {
  auto* msgText = dynamic_cast<CLabelUI*>(m_pm.FindControl("msgText"));
  CControlUI* row = msgText ? msgText->GetParent() : nullptr;
  CControlUI* buttons = m_pm.FindControl("confirmBtn");
  if (!row || !buttons || row->GetFixedHeight() <= 0) return;
  m_pm.NeedUpdate();
  m_pm.UpdateLayout();
  const RECT at = msgText->GetPos();
  const RECT pad = msgText->GetTextPadding();
  const int width = static_cast<int>(at.right - at.left - pad.left - pad.right);
  if (width <= 0) return;
  const int needed = static_cast<int>(CRenderEngine::GetTextSize(&m_pm, msgText->GetText(), msgText->GetFont(),
                                                                 msgText->GetTextStyle() | DT_WORDBREAK,
                                                                 msgText->IsShowHtml(), width)
                                          .cy +
                                      pad.top + pad.bottom);
  const int skinRow = row->GetFixedHeight();
  const int rowGrowth = std::max(0, needed - static_cast<int>(at.bottom - at.top));
  MONITORINFO mi;
  ::GetMonitorInfo(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &mi);
  const int screenHeight = static_cast<int>(mi.rcWork.bottom - mi.rcWork.top);
  if (rowGrowth > 0) {
    RECT box;
    ::GetWindowRect(m_hWnd, &box);
    const int height = static_cast<int>(box.bottom - box.top);
    const int grow = std::min(rowGrowth, std::max(0, screenHeight - height));
    row->SetFixedHeight(skinRow + grow);
    ResizeClient(-1, height + grow);
  }
  // The box grows until the text, centred in its row, leaves the buttons
  // their room: a skin whose rows already fill it takes more than the
  // text's own growth. Twice is enough; the third time only checks.
  for (int round = 0; round < 3; ++round) {
    m_pm.NeedUpdate();
    m_pm.UpdateLayout();
    const RECT text = msgText->GetPos();
    const int rowHeight = static_cast<int>(text.bottom - text.top);
    const int textBottom = static_cast<int>(text.top) + (rowHeight + std::min(needed, rowHeight)) / 2;
    const int shortfall = textBottom + kTextButtonsGap - static_cast<int>(buttons->GetPos().top);
    if (shortfall <= 0) return;
    RECT box;
    ::GetWindowRect(m_hWnd, &box);
    const int height = static_cast<int>(box.bottom - box.top);
    const int room = screenHeight - height;
    if (room <= 0) {
      // A text taller than the screen is cut (whole in the tooltip): its
      // row gives up what the box cannot take.
      row->SetFixedHeight(std::max(skinRow, row->GetFixedHeight() - shortfall));
      continue;
    }
    ResizeClient(-1, height + std::min(shortfall, room));
  }
}

void CPopWnd::Place() {
  if (!m_hasPlace || ::GetWindowOwner(m_hWnd)) {
    CenterWindow();
    return;
  }
  RECT box;
  ::GetWindowRect(m_hWnd, &box);
  MONITORINFO mi;
  ::GetMonitorInfo(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &mi);
  const RECT& work = mi.rcWork;
  const long w = box.right - box.left, h = box.bottom - box.top;
  long x = m_place.left + (m_place.right - m_place.left - w) / 2;
  long y = m_place.top + (m_place.bottom - m_place.top - h) / 2;
  x = std::max(work.left, std::min(x, work.right - w));
  y = std::max(work.top, std::min(y, work.bottom - h));
  ::SetWindowPos(m_hWnd, 0, static_cast<int>(x), static_cast<int>(y), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CPopWnd::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender) {
    if (msg.pSender->GetName() == "confirmBtn")
      Close(1);
    else if (msg.pSender->GetName() == "cancelBtn")
      Close(2);
  }
  WindowImplBase::Notify(msg);
}

void CPopWnd::OnFinalMessage(HWND hWnd) {
  WindowImplBase::OnFinalMessage(hWnd);
  delete this;
}
