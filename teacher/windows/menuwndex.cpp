/*
 * Fills a list under a control and reports the chosen index to the owner window. Init stores the
 * screen position and the owner's width before Create, because InitWindow runs during creation and
 * places a kind 0 list from them. The other kinds are filled and placed later, by AddSessionItems
 * or AddUnameClassItems, from the same stored values. Notify then writes the choice into the owner
 * control and closes the list.
 */
#include "teacher/windows/menuwndex.h"

#include <glog/logging.h>

#include <algorithm>

#include "teacher/foundation/msgcb.h"

namespace {
constexpr int kItemHeight = 30;
// Room for seven full rows of 30 and 6 pixels of an eighth.
constexpr int kMaxListHeight = 216;
}  // namespace

void CMenuWndEx::Init(CControlUI* owner, POINT pt) {
  m_pOwner = owner;
  ::ClientToScreen(m_hOwner, &pt);
  m_pt = pt;
  m_ownerWidth = owner->GetWidth();
  Create(m_hOwner, "CMenuWin", WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE);
}

void CMenuWndEx::InitWindow() {
  m_pLayout = m_pm.FindControl("verticalLayout");
  m_pList = static_cast<CListUI*>(m_pm.FindControl("menuList"));
  m_pPaperItem = m_pm.FindControl("menu_paperSendMgr");
  if (m_kind == 0 && m_pList) {
    AddStatusItems();
    // Six rows take 180, below the limit, so the window is 205 high; an owner 100 wide gives a
    // width of 116.
    Place(m_pt.x, m_pt.y, m_ownerWidth + 16, std::min(6 * kItemHeight, kMaxListHeight) + 25);
  }
}

void CMenuWndEx::AddStatusItems() {
  const char* words[] = {"全部", "已完成", "缺考", "重考", "取消资格", "正在考试"};
  for (int i = 0; i < 6; ++i) {
    auto* item = new CListLabelElementUI;
    item->SetText(words[i]);
    item->SetFixedHeight(kItemHeight);
    item->SetAttributeList("align=\"center|vcenter\"");
    // The tag equals the item's position, the same index that Notify posts.
    item->SetTag(static_cast<UINT_PTR>(i));
    m_pList->Add(item);
  }
}

// Callers check m_pList first, as it is used here without a test. The list owns the item once it
// is added.
CListLabelElementUI* CMenuWndEx::AddItem(const std::string& name, const std::string& text) {
  auto* item = new CListLabelElementUI;
  item->SetName(name);
  item->SetText(text);
  item->SetFixedHeight(kItemHeight);
  m_pList->Add(item);
  return item;
}

int CMenuWndEx::ListHeight(int items) {
  // Six items give 180; seven or more give 240, which the limit cuts to 216, so the height stops
  // growing there.
  int height = items < 7 ? items * kItemHeight : 240;
  return std::min(height, kMaxListHeight);
}

// Places the list and stretches the background over it.
void CMenuWndEx::Place(int x, int y, int width, int height) {
  ::SetWindowPos(m_hWnd, 0, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  if (CControlUI* back = m_pList ? m_pList->GetParent() : nullptr)
    back->SetBkImage(CDuiString::Format("file='../img/menu-bg.png' src='0,0,120,129' dest='0,0,%d,%d'", width, height));
}

void CMenuWndEx::AddSessionItems(const MenuItemList& items) {
  if (!m_pList) return;
  std::vector<std::pair<std::string, std::string>> rows;  // name, text
  // The argument's kind picks the rows and the placement, while Notify posts under m_kind.
  if (items.kind == 1) {
    rows.emplace_back("sessionItem_所有场次", "所有场次");
    for (int session : items.sessions)
      rows.emplace_back("sessionItem_" + std::to_string(session), std::to_string(session));
  } else {
    rows.emplace_back("classItem_所有班级", "所有班级");
    for (const std::string& cls : items.classes) rows.emplace_back("classItem_" + cls, cls);
  }
  // User data counts from 1: the "all" row gets "1" and the first session or class "2", while the
  // posted index counts from 0.
  for (size_t i = 0; i < rows.size(); ++i) AddItem(rows[i].first, rows[i].second)->SetUserData(std::to_string(i + 1));
  int height = ListHeight(static_cast<int>(rows.size()));
  if (items.kind == 1)
    Place(m_pt.x + 6, m_pt.y, m_ownerWidth + 10, height + 25);
  else
    Place(m_pt.x, m_pt.y, m_ownerWidth + 22, height + 25);
  LOG(INFO) << "height=" << height;
}

void CMenuWndEx::AddUnameClassItems(const std::map<std::string, StudentData>& students) {
  if (!m_pList) return;
  AddItem("unameClassItem_全部班级", "全部班级");
  for (const auto& entry : students) {
    const std::string& cls = entry.second.classNameStr;
    CListLabelElementUI* item = AddItem("unameClassItem_" + cls, cls);
    item->SetUserData(cls);
    item->SetToolTip(cls);
  }
  // The extra one is the "all" row: four entries make five rows, 150 high, in a window of 175.
  int height = ListHeight(static_cast<int>(students.size()) + 1);
  Place(m_pt.x, m_pt.y, m_ownerWidth + 15, height + 25);
}

void CMenuWndEx::Notify(TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_ITEMSELECT) return;
  // The owner may have closed meanwhile; its control is gone with it.
  if (!::IsWindow(m_hOwner) || !m_pList) return;
  int index = m_pList->GetCurSel();
  CControlUI* item = m_pList->GetItemAt(index);
  if (m_pOwner) {
    // Text and tag are written before the message is posted, so the owner window finds them in
    // place when it handles it. Without an item the text becomes empty.
    m_pOwner->SetUserData(item ? std::string(item->GetText()) : std::string());
    m_pOwner->SetTag(static_cast<UINT_PTR>(index));
  }
  ::PostMessage(m_hOwner, WM_MENULIST_FIRST + static_cast<UINT>(m_kind), MenuItemCb, index);
  Close(1);
}

// Closing this way posts nothing and leaves the owner control's text and tag as they were.
LRESULT CMenuWndEx::OnKillFocus(UINT, WPARAM, LPARAM, bool& bHandled) {
  Close(1);
  bHandled = true;
  return 0;
}

void CMenuWndEx::OnFinalMessage(HWND hWnd) {
  WindowImplBase::OnFinalMessage(hWnd);
  // Comes last because no member may be used afterwards; the object must therefore have been made
  // with new.
  delete this;
}
