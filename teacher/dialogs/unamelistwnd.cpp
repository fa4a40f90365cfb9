/*
 * Shows students' account names in a list that can be narrowed by class and by part of the real
 * name. CreateWnd stores the owner and the students first; InitWindow then looks up the controls,
 * empties both filters and fills the list. A click on the search button turns the control texts
 * into the two filters and rebuilds the rows from the stored students, which the search never
 * changes. The class menu answers through the class button: its user data is emptied before the
 * menu opens and read when the menu's message arrives.
 */
#include "teacher/dialogs/unamelistwnd.h"

#include <glog/logging.h>

#include <algorithm>

#include "teacher/windows/menuwndex.h"
#include "teacher/foundation/msgcb.h"

namespace {

constexpr const char* kAllClasses = "全部班级";
constexpr const char* kComboImage = "../img/uname_combox.png";
constexpr const char* kComboFocusImage = "../img/uname_combox_focus.png";
constexpr int kClassListKind = 3;

// A null row and a row without a container both give null, so callers need a single test per
// control.
CControlUI* Sub(CControlUI* row, const char* name) {
  auto* c = row ? static_cast<CContainerUI*>(row->GetInterface("Container")) : nullptr;
  return c ? c->FindSubControl(name) : nullptr;
}

void SetNormalImage(CButtonUI* c, const char* image) {
  if (c) c->SetNormalImage(image);
}

}  // namespace

HWND CUnameListWnd::CreateWnd(CBaseWnd* owner, std::vector<StudentData> students) {
  m_owner = owner;
  m_students = std::move(students);
  return CBaseWnd::CreateWnd(owner ? owner->GetHWND() : 0);
}

void CUnameListWnd::InitWindow() {
  m_pCloseBtn = m_pm.FindControl("closeBtn");
  m_pClassCb = static_cast<CButtonUI*>(m_pm.FindControl("classCb"));
  m_pNameEdit = m_pm.FindControl("nameEdit");
  m_pSearchBtn = m_pm.FindControl("searchBtn");
  m_pList = static_cast<CListUI*>(m_pm.FindControl("list"));
  m_pEmpty = m_pm.FindControl("emptyCtrl");
  m_pUnderline = m_pm.FindControl("listUnderline");
  m_classFilter.clear();
  m_nameFilter.clear();
  m_classes.clear();
  // A later student of the same class overwrites the earlier one, so thirty students in two
  // classes leave two menu entries.
  for (const StudentData& s : m_students) m_classes[s.classNameStr] = s;
  FillList();
}

// The result points into students, so it is valid only while that vector lives and is not changed.
// Both filters must pass, and the order of students is kept.
std::vector<const StudentData*> CUnameListWnd::Matching(const std::vector<StudentData>& students,
                                                        const std::string& classFilter, const std::string& nameFilter) {
  std::vector<const StudentData*> out;
  for (const StudentData& s : students) {
    if (!classFilter.empty() && classFilter != s.classNameStr) continue;
    if (!nameFilter.empty() && s.realNameStr.find(nameFilter) == std::string::npos) continue;
    out.push_back(&s);
  }
  return out;
}

void CUnameListWnd::FillList() {
  if (!m_pList) return;
  m_pList->RemoveAll();
  for (const StudentData* s : Matching(m_students, m_classFilter, m_nameFilter)) {
    CDialogBuilder builder;
    CControlUI* row = builder.Create("uname_list_item.xml");
    // A row that cannot be built ends the loop; the rows already added stay and decide below
    // whether the list or the empty hint shows.
    if (!row) {
      LOG(ERROR) << "uname_list_item.xml: " << builder.GetLastError();
      break;
    }
    if (CControlUI* c = Sub(row, "std_num")) c->SetText(s->unameStr);
    if (CControlUI* c = Sub(row, "std_class")) {
      c->SetText(s->classNameStr);
      c->SetToolTip(s->classNameStr);
    }
    if (CControlUI* c = Sub(row, "std_name")) {
      c->SetText(s->realNameStr);
      c->SetToolTip(s->realNameStr);
    }
    m_pList->Add(row);
  }
  const bool any = m_pList->GetCount() > 0;
  m_pList->SetVisible(any);
  if (m_pEmpty) m_pEmpty->SetVisible(!any);
}

void CUnameListWnd::Search() {
  const std::string cls = m_pClassCb ? std::string(m_pClassCb->GetText()) : std::string();
  // The entry for all classes becomes the empty filter, which Matching takes as no limit.
  m_classFilter = cls == kAllClasses ? std::string() : cls;
  std::string name = m_pNameEdit ? std::string(m_pNameEdit->GetText()) : std::string();
  // Spaces are dropped wherever they stand, so " Wang " searches for "Wang" and a text of spaces
  // alone lists every name.
  name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
  m_nameFilter = name;
  FillList();
}

void CUnameListWnd::OpenClassList() {
  SetNormalImage(m_pClassCb, kComboFocusImage);
  // Emptied so that a menu closed without a choice is recognised in OnCustomMessage, which then
  // keeps the button's present text.
  m_pClassCb->SetUserData("");
  const RECT r = m_pClassCb->GetPos();
  auto* menu = new CMenuWndEx(kClassListKind, "menu_wnd.xml", m_hWnd);
  menu->Init(m_pClassCb, POINT{r.left - 10, r.bottom});
  menu->AddUnameClassItems(m_classes);
  menu->ShowWindow(true, true);
}

bool CUnameListWnd::OnCustomMessage(UINT uMsg, WPARAM, LPARAM) {
  // The number is built from the same kind that OpenClassList gives the menu; any other message is
  // reported as not handled.
  if (uMsg != WM_MENULIST_FIRST + kClassListKind) return false;
  if (m_pClassCb) {
    const std::string chosen = m_pClassCb->GetUserData();
    if (!chosen.empty()) m_pClassCb->SetText(chosen);
    SetNormalImage(m_pClassCb, kComboImage);
  }
  return true;
}

void CUnameListWnd::Notify(TNotifyUI& msg) {
  if (!msg.pSender) return;
  if (msg.sType == DUI_MSGTYPE_CLICK) {
    if (msg.pSender == m_pCloseBtn) {
      Close(2);
      if (m_owner) m_owner->HideMask();
    } else if (msg.pSender == m_pSearchBtn) {
      Search();
    } else if (msg.pSender == m_pClassCb) {
      OpenClassList();
    }
  } else if (msg.sType == DUI_MSGTYPE_KILLFOCUS && msg.pSender == m_pClassCb) {
    SetNormalImage(m_pClassCb, kComboImage);
  }
}
