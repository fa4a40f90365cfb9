/*
 * Shows the consoles in the session's list and turns a click on a row into the session's chosen
 * console. ShowAt creates the window and fills the list; a refresh click empties the session's
 * list, masks the window and starts a search, and message kWmSelectIpRefreshed with wParam 2
 * brings the published result in, refills the rows and lifts the mask. Rows stand in the order of
 * the session's list, so a row's index is also its console's index there.
 */
#include "Student/selectipwnd.h"

#include <algorithm>

#include "Student/daylog.h"
#include "Student/fileutil.h"
#include "Student/sessionstate.h"
#include "Student/versionini.h"
#include "platform/win/netinfo.h"

std::function<void()> CSelectIPWnd::s_startRefresh;

namespace {
bool IsLocalAddress(const std::string& ip) {
  if (ip.rfind("127.", 0) == 0) return true;
  std::vector<std::string> mine = GetLocalIpv4Addresses();
  return std::find(mine.begin(), mine.end(), ip) != mine.end();
}

// The main window's title label, when the main window is one of ours.
CControlUI* MainTitleLabel() {
  // The cast gives null when there is no main window object or it is of another class, and the
  // title is then left alone.
  auto* main = dynamic_cast<CBaseWnd*>(CWindowWnd::FromHandle(g_hStudentMainWnd));
  return main ? main->m_pm.FindControl("exam_title") : nullptr;
}
}  // namespace

bool CSelectIPWnd::ShowAt(HWND parent, POINT pt) {
  if (!CreateWnd(parent, WS_EX_WINDOWEDGE)) return false;
  ::ClientToScreen(parent, &pt);
  ::SetWindowPos(m_hWnd, 0, pt.x, pt.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Set before a refresh can be clicked, because the search thread posts its result to this
  // handle.
  g_hSelectIPWnd = m_hWnd;
  FillList();
  return true;
}

void CSelectIPWnd::InitWindow() {
  m_pList = static_cast<CListUI*>(m_pm.FindControl("detailList"));
  m_pRefresh = m_pm.FindControl("refreshIP");
  m_pMaskWrap = m_pm.FindControl("maskWrap");
  m_pListVer = m_pm.FindControl("listVer");
}

void CSelectIPWnd::FillList() {
  if (!m_pList) return;
  std::string saved = ReadVersionIni("config", "ip", "", GetModuleDir() + "/history.ini");
  m_pList->RemoveAll();
  std::vector<FoundConsole> consoles = m_session.consoleList;
  for (size_t i = 0; i < consoles.size(); ++i) {
    const FoundConsole& c = consoles[i];
    auto* row = new CListTextElementUI;
    row->SetName("consoleRow" + std::to_string(i));
    m_pList->Add(row);
    row->SetText(0, c.reply.teacher_name);
    row->SetText(1, c.reply.exam_name);
    row->SetText(2, !saved.empty() && c.ip == saved ? c.ip + "(推荐)" : c.ip);
    row->SetToolTip(c.reply.teacher_name + "-" + c.reply.exam_name);
  }
  // One 30-high line per console plus one more, at most 270: three consoles give 120, and from
  // eight on the height stays 270.
  if (m_pListVer) m_pListVer->SetFixedHeight(std::min(static_cast<int>(consoles.size() + 1) * 30, 270));
  if (CControlUI* title = MainTitleLabel()) title->SetText("当前未检测到默认设置的监考机");
}

void CSelectIPWnd::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_ITEMCLICK && msg.pSender) {
    // The click comes before the row is selected: take the clicked row.
    if (auto* row = dynamic_cast<IListItemUI*>(msg.pSender)) ChooseSelected(row->GetIndex());
  } else if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender == m_pRefresh) {
    if (m_refreshing) return;  // one search at a time
    m_refreshing = true;
    // The old rows stay on show behind the mask, but with the list empty and m_refreshing set,
    // ChooseSelected ignores them.
    m_session.consoleList.clear();
    ShowMask();
    if (s_startRefresh) s_startRefresh();
  }
}

bool CSelectIPWnd::OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM) {
  if (uMsg != kWmSelectIpRefreshed) return false;
  if (wParam == 2) {
    // When nothing was published the list is left as it is, which after a refresh click means
    // empty.
    TakePublishedConsoleList(&m_session.consoleList);
    m_refreshing = false;
    FillList();
    HideMask();
  }
  return true;
}

void CSelectIPWnd::ShowMask() {
  if (m_pMaskWrap) m_pMaskWrap->SetVisible(true);
}

void CSelectIPWnd::HideMask() {
  if (m_pMaskWrap) m_pMaskWrap->SetVisible(false);
}

void CSelectIPWnd::ChooseSelected(int index) {
  if (m_refreshing) return;  // the rows shown are the old search's
  if (index < 0 || index >= static_cast<int>(m_session.consoleList.size())) return;  // a refresh emptied the list
  const FoundConsole& c = m_session.consoleList[static_cast<size_t>(index)];
  m_session.consoleIp = c.ip;
  m_session.consolePort = c.port;
  m_session.seatNo = c.reply.seat_no;
  // A seat is posted ahead of kMtUdpOk; messages posted to one window from one thread arrive in
  // order, so the main window learns the seat first. Seat 0 means none was assigned.
  if (m_session.seatNo == 0)
    m_session.checkUpdateFlag = false;
  else
    ::PostMessage(g_hStudentMainWnd, WM_USER + 1000, kMtUpdateSeatNo, m_session.seatNo);
  m_session.isLocalConsole = IsLocalAddress(m_session.consoleIp);
  LogInfo("select console " + m_session.consoleIp);
  ::PostMessage(g_hStudentMainWnd, WM_USER + 1000, kMtUdpOk, 0);
  Close(1);
}

void CSelectIPWnd::OnFinalMessage(HWND hWnd) {
  CBaseWnd::OnFinalMessage(hWnd);
  // The object must therefore come from new, and nobody may use it once its window is destroyed.
  delete this;
}
