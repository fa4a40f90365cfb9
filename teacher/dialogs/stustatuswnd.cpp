/*
 * Shows a fixed copy of student records through three filters that apply together. InitWindow
 * finds the controls, then Statistics derives the counts, the class and session lists and their
 * position maps, and RefreshList builds the rows. A click on a combo opens a menu, whose choice
 * comes back as a custom message; its handler changes one filter and calls RefreshList again.
 * Filters are kept as text: "0" lets everyone through, and for session and class another number is
 * a 1-based position in the matching list.
 */
#include "teacher/dialogs/stustatuswnd.h"

#include <glog/logging.h>

#include <algorithm>
#include <cstdlib>

#include "platform/win/codepage.h"
#include "protocol/statusword.h"
#include "teacher/windows/menuwndex.h"
#include "teacher/foundation/msgcb.h"

namespace {

constexpr const char* kCombo1 = "../img/student_status_combo1.png";
constexpr const char* kCombo1Focus = "../img/student_status_combo1_focus.png";
constexpr const char* kCombo2 = "../img/student_status_combo2.png";
constexpr const char* kCombo2Focus = "../img/student_status_combo2_focus.png";
constexpr const char* kGreen = "#ff1ab623";
constexpr const char* kRed = "#ffff0200";
constexpr const char* kSheetName = "考生情况表";

CControlUI* Sub(CControlUI* row, const char* name) {
  // GetInterface yields null for a control that is no container, so a missing row, a plain control
  // and an unknown name all end as nullptr, which the callers test for.
  auto* c = row ? static_cast<CContainerUI*>(row->GetInterface("Container")) : nullptr;
  return c ? c->FindSubControl(name) : nullptr;
}

// Shows a table's word in a cell with its colour; a value without a word
// leaves the cell as the row's skin has it.
void SetWord(CControlUI* c, const StatusWordMap& table, int key, bool tooltip, const char* colour) {
  auto it = table.find(key);
  if (!c || it == table.end()) return;
  c->SetText(it->second);
  if (tooltip) c->SetToolTip(it->second);
  c->SetAttribute("textcolor", colour);
}

// The 1-based position text as an index into a list, -1 for none.
int Position(const std::string& text) { return std::atoi(text.c_str()) - 1; }

}  // namespace

HWND CStuStatusWnd::CreateWnd(CBaseWnd* owner, std::vector<StudentData> students) {
  m_owner = owner;
  // The records are stored before the window is created, because InitWindow already counts and
  // lists them.
  m_stuRecords = std::move(students);
  return CBaseWnd::CreateWnd(owner ? owner->GetHWND() : 0);
}

std::string CStuStatusWnd::ShortName(const std::string& realName) {
  // A Chinese character takes two bytes in GBK: five of them (10 bytes) stay whole, six (12 bytes)
  // become the first four and "...".
  if (GbkByteLength(realName) < 12) return realName;
  return CutToGbkBytes(realName, 8) + "...";
}

void CStuStatusWnd::InitWindow() {
  m_pStatusCombo = static_cast<CButtonUI*>(m_pm.FindControl("status_combo"));
  m_pSessionCombo = static_cast<CButtonUI*>(m_pm.FindControl("session_combo"));
  m_pClassCombo = static_cast<CButtonUI*>(m_pm.FindControl("class_combo"));
  m_pList = static_cast<CListUI*>(m_pm.FindControl("stu_list"));
  // Comes last, since it ends in RefreshList, which needs m_pList.
  Statistics();
}

void CStuStatusWnd::Statistics() {
  LOG(INFO) << "开始统计考试信息";
  for (const StudentData& s : m_stuRecords) {
    if (std::find(m_classList.begin(), m_classList.end(), s.classNameStr) == m_classList.end())
      m_classList.push_back(s.classNameStr);
    // Sessions are compared as numbers, so "1" and "01" are one session, and texts without leading
    // digits share session 0.
    const int session = std::atoi(s.examNumStr.c_str());
    if (std::find(m_sessionList.begin(), m_sessionList.end(), session) == m_sessionList.end())
      m_sessionList.push_back(session);
  }
  // Counted once over all records: the filters do not change the six numbers, and the export
  // reuses them.
  m_counts = CountStatuses(m_stuRecords);
  LOG(INFO) << "统计考试信息结束";
  const std::pair<const char*, int> labels[] = {{"join_num", m_counts.join},       {"finish_num", m_counts.finish},
                                                {"nottest_num", m_counts.notTest}, {"retest_num", m_counts.retest},
                                                {"cancel_num", m_counts.cancel},   {"testing_num", m_counts.testing}};
  for (const auto& [name, value] : labels)
    if (CControlUI* c = m_pm.FindControl(name)) c->SetText(std::to_string(value));
  LOG(INFO) << "开始插入考试信息";
  // Positions start at 1 because "0" is taken for "all".
  for (size_t i = 0; i < m_classList.size(); ++i) m_classIndexMap[m_classList[i]] = std::to_string(i + 1);
  // Sorting has to come before the map is filled, because PassesFilters uses the positions as
  // indexes into the sorted list. Sessions met as 3, 1, 2 become 1, 2, 3, and session 3 gets "3".
  std::sort(m_sessionList.begin(), m_sessionList.end());
  for (size_t i = 0; i < m_sessionList.size(); ++i) m_sessionIndexMap[m_sessionList[i]] = std::to_string(i + 1);
  LOG(INFO) << "插入考试信息结束";
  RefreshList();
}

bool CStuStatusWnd::PassesFilters(const StudentData& s) const {
  // With sessions {1, 3}, filter "2" gives index 1 and so session 3. A position outside the list,
  // or a text that is no number, matches no student.
  if (m_sessionFilter != "0") {
    const int at = Position(m_sessionFilter);
    if (at < 0 || at >= static_cast<int>(m_sessionList.size())) return false;
    if (m_sessionList[at] != std::atoi(s.examNumStr.c_str())) return false;
  }
  if (m_classFilter != "0") {
    const int at = Position(m_classFilter);
    if (at < 0 || at >= static_cast<int>(m_classList.size())) return false;
    if (m_classList[at] != s.classNameStr) return false;
  }
  return PassesStatusFilter(m_statusFilter, s);
}

void CStuStatusWnd::RefreshList() {
  LOG(INFO) << "刷新考试信息开始";
  m_listNum = 0;
  if (m_pList) {
    m_pList->RemoveAll();
    for (const StudentData& s : m_stuRecords) {
      if (!PassesFilters(s)) continue;
      CDialogBuilder builder;
      CControlUI* row = builder.Create("student_status_list_item.xml");
      if (!row) {
        LOG(ERROR) << "student_status_list_item.xml: " << builder.GetLastError();
        // The same skin serves every row, so the loop stops here; rows already added stay, and
        // list_num shows how many there are.
        break;
      }
      m_pList->Add(row);
      if (CControlUI* c = Sub(row, "std_num")) c->SetText(s.unameStr);
      if (CControlUI* c = Sub(row, "std_name")) c->SetText(ShortName(s.realNameStr));
      if (CControlUI* c = Sub(row, "std_paper")) {
        c->SetText(s.paperStr);
        c->SetToolTip(s.paperStr);
      }
      if (CControlUI* c = Sub(row, "std_mode")) c->SetText(s.examtype != 0 ? "训练模式" : "考试模式");
      if (CControlUI* c = Sub(row, "std_ip")) c->SetText(s.ipStr);
      // A state other than 0 is green, but a flag or handling other than 0 is red.
      SetWord(Sub(row, "std_status"), TestProcMap, s.stuSt, true, s.stuSt != 0 ? kGreen : kRed);
      SetWord(Sub(row, "std_mask"), StuFlagMap, s.flagSt, false, s.flagSt != 0 ? kRed : kGreen);
      SetWord(Sub(row, "std_result"), HandleStatusMap, s.handleSt, false, s.handleSt != 0 ? kRed : kGreen);
      // Session "0" is not shown; the cell keeps what the skin gives it.
      if (CControlUI* c = Sub(row, "std_session"); c && s.examNumStr != "0") c->SetText(s.examNumStr);
      ++m_listNum;
    }
  }
  if (CControlUI* c = m_pm.FindControl("list_num")) c->SetText(std::to_string(m_listNum));
  LOG(INFO) << "刷新考试信息结束";
}

void CStuStatusWnd::Notify(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const std::string name = msg.pSender->GetName();
  if (msg.sType == DUI_MSGTYPE_CLICK) {
    if (name == "close" || name == "quit") {
      Close(2);
      if (m_owner) m_owner->HideMask();
    } else if (msg.pSender == m_pStatusCombo) {
      // The kinds 0, 1 and 2 passed here match the offsets from WM_MENULIST_FIRST that
      // OnCustomMessage tests.
      OpenMenu(m_pStatusCombo, 0, kCombo1Focus);
    } else if (msg.pSender == m_pSessionCombo) {
      OpenMenu(m_pSessionCombo, 1, kCombo1Focus);
    } else if (msg.pSender == m_pClassCombo) {
      OpenMenu(m_pClassCombo, 2, kCombo2Focus);
    } else if (name == "to_excel") {
      ExportExcel();
    }
  } else if (msg.sType == DUI_MSGTYPE_KILLFOCUS) {
    // The status and session combos share one pair of pictures; the class combo has its own.
    if (msg.pSender == m_pStatusCombo || msg.pSender == m_pSessionCombo)
      static_cast<CButtonUI*>(msg.pSender)->SetNormalImage(kCombo1);
    else if (msg.pSender == m_pClassCombo)
      m_pClassCombo->SetNormalImage(kCombo2);
  }
}

void CStuStatusWnd::OpenMenu(CButtonUI* combo, int kind, const char* focusImage) {
  combo->SetNormalImage(focusImage);
  // Emptied before the menu opens, so that an earlier choice is not taken for a new one: the
  // handlers read empty user data as "nothing chosen" and leave the filter alone.
  combo->SetUserData("");
  const RECT r = combo->GetPos();
  auto* menu = new CMenuWndEx(kind, "menu_wnd.xml", m_hWnd);
  // The menu hangs from the combo's lower edge, 10 units further left: left 110 and bottom 40 give
  // the point (100, 40).
  menu->Init(combo, POINT{r.left - 10, r.bottom});
  // Only the session and class menus get items from the records.
  if (kind != 0) menu->AddSessionItems(MenuItemList{kind, m_sessionList, m_classList});
  menu->ShowWindow(true, true);
}

bool CStuStatusWnd::OnCustomMessage(UINT uMsg, WPARAM, LPARAM lParam) {
  const int index = static_cast<int>(lParam);
  if (uMsg == WM_MENULIST_FIRST)
    OnStatusSelected(index);
  else if (uMsg == WM_MENULIST_FIRST + 1)
    OnSessionSelected(index);
  else if (uMsg == WM_MENULIST_FIRST + 2)
    OnClassSelected(index);
  else
    return false;
  return true;
}

void CStuStatusWnd::OnStatusSelected(int index) {
  if (m_pStatusCombo) {
    // The chosen text is read from the combo's user data, the index from the message. Here the
    // index itself is the filter that PassesStatusFilter expects.
    const std::string chosen = m_pStatusCombo->GetUserData();
    if (!chosen.empty()) {
      m_pStatusCombo->SetText(chosen);
      m_statusFilter = std::to_string(index);
    }
    m_pStatusCombo->SetNormalImage(kCombo1);
  }
  RefreshList();
}

void CStuStatusWnd::OnSessionSelected(int index) {
  if (m_pSessionCombo) {
    const std::string chosen = m_pSessionCombo->GetUserData();
    if (!chosen.empty()) {
      m_pSessionCombo->SetText(chosen);
      // Index 0 is the "all" entry. Any other text has to begin with the session number, as atoi
      // reads only leading digits before the map gives the position.
      if (chosen == "所有场次" || index == 0)
        m_sessionFilter = "0";
      else
        m_sessionFilter = m_sessionIndexMap[std::atoi(chosen.c_str())];
    }
    // The normal picture returns even when nothing was chosen.
    m_pSessionCombo->SetNormalImage(kCombo1);
  }
  RefreshList();
}

void CStuStatusWnd::OnClassSelected(int index) {
  if (m_pClassCombo) {
    const std::string chosen = m_pClassCombo->GetUserData();
    if (!chosen.empty()) {
      m_pClassCombo->SetText(chosen);
      // A class is looked up by its full name, so the menu text has to equal the name in the
      // records.
      if (chosen == "所有班级" || index == 0)
        m_classFilter = "0";
      else
        m_classFilter = m_classIndexMap[chosen];
    }
    m_pClassCombo->SetNormalImage(kCombo2);
  }
  RefreshList();
}

void CStuStatusWnd::ExportExcel() {
  const std::string folder = BrowseFolder(0, "请选择文件夹");
  // Without a folder the export ends silently, with no message.
  if (folder.empty()) return;
  // Writes every record whatever the filters show, so the rows agree with the summary, which was
  // counted over the same records.
  const bool written = WriteStatusSheet(folder, kSheetName, m_stuRecords, StatusSummary(m_counts));
  ShowMask();
  ShowWarning(written ? "导出成功" : "导出失败，请重试");
  HideMask();
}
