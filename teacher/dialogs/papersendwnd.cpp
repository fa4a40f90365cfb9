/*
 * Shows the seats in rows of four and stores the paper chosen for each in the database. InitWindow
 * finds the controls, sets the column headers and builds the rows. A click on a paper button goes
 * to OpenChooser, which remembers the button and tags it with a column or a single seat; the menu
 * item clicked next leads to ChangePaper, which reads both back. Each button keeps its paper
 * number in its user data, and m_columns keeps the cells so that a header can change its whole
 * column.
 */
#include "teacher/dialogs/papersendwnd.h"

#include <glog/logging.h>

#include <cstdlib>

#include "teacher/database/database.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/dialogs/seatlabel.h"

namespace {

// Tag of a paper button that changes one seat; 0 to 3 name a column.
constexpr int kOneSeat = 4;
constexpr int kMenuItemHeight = 40;
constexpr const char* kLetters[] = {"A", "B", "C", "D"};

CControlUI* Sub(CControlUI* c, const std::string& name) {
  auto* container = c ? static_cast<CContainerUI*>(c->GetInterface("Container")) : nullptr;
  return container ? container->FindSubControl(name.c_str()) : nullptr;
}

std::string Letter(int paper) { return paper >= 0 && paper < 4 ? kLetters[paper] : ""; }

// The column index of a header button "itemChangeBtn_<c>", -1 for others.
int HeaderColumn(const std::string& name) {
  static const std::string prefix = "itemChangeBtn_";
  // Exactly one character may follow the prefix: "itemChangeBtn_2" gives 2, while
  // "itemChangeBtn_7" and a seat's plain "itemChangeBtn" give -1.
  if (name.size() != prefix.size() + 1 || name.compare(0, prefix.size(), prefix) != 0) return -1;
  const char c = name.back();
  return c >= '0' && c <= '3' ? c - '0' : -1;
}

}  // namespace

// With two or more papers, neighbouring columns get different ones. That is why column 3 goes back
// to paper 0 when there are three: its neighbour has paper 2.
int CPaperSendWnd::DefaultPaper(int column, int paperCount) {
  if (paperCount >= 4) return column;
  if (paperCount == 3) return column == 3 ? 0 : column;
  return column % 2;
}

// The result lies between 1 and 4, so FillSeatList can divide by it.
int CPaperSendWnd::PaperCount() const {
  // A window opened without a paper list still shows letters.
  return m_papers.empty() ? 1 : static_cast<int>(std::min<size_t>(m_papers.size(), 4));
}

void CPaperSendWnd::Show() {
  m_open = true;
  ShowWindow(true, true);
}

void CPaperSendWnd::InitWindow() {
  m_pCloseBtn = m_pm.FindControl("closeBtn");
  m_pList = static_cast<CListUI*>(m_pm.FindControl("list"));
  m_pEmpty = m_pm.FindControl("emptyCtrl");
  m_pMenu = m_pm.FindControl("menu");
  m_pMenuList = static_cast<CListUI*>(m_pm.FindControl("menu_list"));
  m_pRoot = m_pm.GetRoot();
  m_db = CDatabase::GetInstance();
  ShowPaperMenu();
  // This first fill replaces the papers stored for the seats with the column defaults.
  FillSeatList(true);
}

void CPaperSendWnd::SetHeader(int column, int paper) {
  if (CControlUI* btn = m_pm.FindControl(("itemChangeBtn_" + std::to_string(column)).c_str())) {
    btn->SetText(Letter(paper) + "卷");
    btn->SetUserData(std::to_string(paper));
  }
  if (CControlUI* lab = m_pm.FindControl(("PaperLab_" + std::to_string(column)).c_str())) {
    // A paper beyond the list still has a letter but no name, so the label is emptied.
    const std::string name = paper < static_cast<int>(m_papers.size()) ? m_papers[paper].paperName : std::string();
    lab->SetText(name);
    lab->SetToolTip(name);
  }
}

void CPaperSendWnd::ShowPaperMenu() {
  const int count = PaperCount();
  // Three papers give a menu 3 * 40 + 8 = 128 high.
  if (m_pMenu) m_pMenu->SetFixedHeight(count * kMenuItemHeight + 8);
  for (int column = 0; column < 4; ++column) SetHeader(column, DefaultPaper(column, count));
  for (int paper = 0; paper < 4; ++paper)
    if (CControlUI* item = m_pm.FindControl(("menu_" + std::to_string(paper)).c_str())) item->SetVisible(paper < count);
}

void CPaperSendWnd::FillSeatList(bool reset) {
  if (!m_pList || !m_db) return;
  m_pList->RemoveAll();
  // The cells belonged to the rows just removed, so their pointers must go as well.
  m_columns.clear();
  const int count = PaperCount();
  // A failed read returns before any paper number is written back.
  const std::optional<std::vector<SeatData>> read =
      TryRead("paper window seats", [&] { return m_db->GetSeatRecords(); });
  if (!read) {
    ShowWarning(kDatabaseRetryText);
    return;
  }
  const std::vector<SeatData>& seats = *read;
  CContainerUI* row = nullptr;
  for (size_t i = 0; i < seats.size(); ++i) {
    // The seat at index 5 goes to column 1 of the second row, after index 4 has created that row.
    const int column = static_cast<int>(i % 4);
    if (column == 0) {
      CDialogBuilder builder;
      row = static_cast<CContainerUI*>(builder.Create("paper_item_wnd.xml"));
      if (!row) {
        LOG(ERROR) << "paper_item_wnd.xml: " << builder.GetLastError();
        break;
      }
      m_pList->Add(row);
    }
    CControlUI* hor = Sub(row, "itemHor" + std::to_string(column));
    if (!hor) continue;
    // A cell is shown only when a seat fills it, so a last row with fewer than four seats leaves
    // its other cells untouched.
    hor->SetVisible(true);
    m_columns[column].push_back(hor);
    // A stored number out of range, negative too, wraps onto the papers.
    const int stored = reset ? DefaultPaper(column, count) : seats[i].paper_no;
    // In C++ the remainder takes the sign of the stored number, so count is added before the
    // second division. With 3 papers, -1 becomes 2 and 4 becomes 1.
    const int paper = ((stored % count) + count) % count;
    if (CControlUI* seat = Sub(hor, "itemSeatLab")) seat->SetText(SeatLabel(seats[i].seat_no));
    if (CControlUI* btn = Sub(hor, "itemChangeBtn")) {
      btn->SetText(Letter(paper));
      btn->SetToolTip(Letter(paper));
      btn->SetUserData(std::to_string(paper));
    }
    // Written even without a reset, so that a wrapped number replaces the one out of range in the
    // table.
    m_db->UpdatePaperNo(seats[i].seat_no, paper);
  }
  const bool any = m_pList->GetCount() > 0;
  m_pList->SetVisible(any);
  if (m_pEmpty) m_pEmpty->SetVisible(!any);
}

void CPaperSendWnd::Notify(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const std::string name = msg.pSender->GetName();
  const int column = HeaderColumn(name);
  if (msg.sType == DUI_MSGTYPE_CLICK) {
    if (msg.pSender == m_pCloseBtn) {
      CloseWindow();
    } else if (name == "defaultBtn") {
      ShowPaperMenu();
      FillSeatList(true);
    } else if (name == "itemChangeBtn") {
      OpenChooser(msg.pSender, kOneSeat);
    } else if (column >= 0) {
      OpenChooser(msg.pSender, column);
    }
  } else if (msg.sType == DUI_MSGTYPE_KILLFOCUS) {
    if (name == "itemChangeBtn" || column >= 0) {
      // Undoes what OpenChooser did: the button can be clicked again and the menu disappears.
      msg.pSender->SetEnabled(true);
      if (m_pMenu) m_pMenu->SetVisible(false);
    }
  } else if (msg.sType == DUI_MSGTYPE_ITEMCLICK) {
    for (int paper = 0; paper < 4; ++paper)
      if (name == "menu_" + std::to_string(paper)) ChangePaper(paper);
  }
}

void CPaperSendWnd::OpenChooser(CControlUI* button, int tag) {
  m_pCurBtn = button;
  button->SetTag(static_cast<UINT_PTR>(tag));
  button->SetEnabled(false);
  if (!m_pMenu || !m_pRoot) return;
  const RECT b = button->GetPos();
  const RECT root = m_pRoot->GetPos();
  // The menu is placed relative to the root. For a button ending at right 300 and bottom 80 in a
  // root at 0, 0 it starts at 198, 80, and its width of 110 takes it 8 past the button.
  m_pMenu->SetFixedXY(SIZE{b.right - 102 - root.left, b.bottom - root.top});
  m_pMenu->SetFixedWidth(110);
  m_pMenu->SetVisible(true);
  // The user data holds the button's present paper, so the menu opens with that one selected.
  if (m_pMenuList) m_pMenuList->SelectItem(std::atoi(button->GetUserData().c_str()));
  m_pRoot->NeedUpdate();
}

void CPaperSendWnd::ChangePaper(int paper) {
  if (!m_pCurBtn) return;
  const int tag = static_cast<int>(m_pCurBtn->GetTag());
  std::string text = Letter(paper);
  if (tag >= 0 && tag < 4) {
    m_pCurBtn->SetUserData(std::to_string(paper));
    text += "卷";
    if (CControlUI* lab = m_pm.FindControl(("PaperLab_" + std::to_string(tag)).c_str())) {
      const std::string name = paper < static_cast<int>(m_papers.size()) ? m_papers[paper].paperName : std::string();
      lab->SetText(name);
      lab->SetToolTip(name);
    }
    ApplyColumnPaper(tag, paper);
  } else {
    CControlUI* cell = m_pCurBtn->GetParent();
    CControlUI* seatLab = Sub(cell, "itemSeatLab");
    // The seat is identified by its label, "007" giving 7. A result of 0 means that no number was
    // found and is treated as a failure.
    const int32_t seat = seatLab ? SeatNoOfText(seatLab->GetText()) : 0;
    if (seat == 0 || !m_db || !m_db->UpdatePaperNo(seat, paper)) {
      // Leaving here keeps the button's old text and user data, so it does not show a paper that
      // was not stored.
      ShowWarning("切换失败");
      return;
    }
    m_pCurBtn->SetUserData(std::to_string(paper));
  }
  m_pCurBtn->SetText(text);
  m_pCurBtn->SetToolTip(text);
  if (m_pMenu) m_pMenu->SetVisible(false);
}

void CPaperSendWnd::ApplyColumnPaper(int column, int paper) {
  // For a column without cells the index creates an empty list, and nothing happens.
  for (CControlUI* cell : m_columns[column]) {
    if (CControlUI* btn = Sub(cell, "itemChangeBtn")) {
      btn->SetText(Letter(paper));
      btn->SetToolTip(Letter(paper));
      btn->SetUserData(std::to_string(paper));
    }
    CControlUI* seatLab = Sub(cell, "itemSeatLab");
    if (seatLab && m_db) m_db->UpdatePaperNo(SeatNoOfText(seatLab->GetText()), paper);
  }
}

void CPaperSendWnd::CloseWindow() {
  // Hidden, not destroyed, so the control pointers remain usable for the next Show.
  ShowWindow(false, false);
  m_open = false;
  ::PostMessage(g_hListWnd, WM_LISTWND_CB, StudentMenuCb, 0);
}
