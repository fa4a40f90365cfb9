/*
 * Lets the teacher give each listed student a mark and a result, then posts the choices. CreateWnd
 * stores the students and InitWindow builds their rows in the same order, since later steps use
 * one index for both. The combos in the rows hold the choices until CheckAllSet copies them into
 * the students. The list pointer and the students are file-level so that the static UpdateRow and
 * ShowState can reach the open list, which means two lists cannot be open at once.
 */
#include "teacher/dialogs/excplistwnd.h"

#include <glog/logging.h>

#include <cstdlib>
#include <memory>

#include "platform/win/payload.h"
#include "protocol/statusword.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/dialogs/studentflagresult.h"
#include "teacher/dialogs/studentflagwnd.h"

bool g_excpImportFlag = false;

namespace {

// The open list and its students, row i showing student i.
CListUI* g_excpStuList = nullptr;
// The students stay here after the window closes, until the next CreateWnd replaces them; only the
// list pointer is cleared.
std::vector<StudentData> g_excpStudents;

// Searches inside one row, because the same control names recur in every row. A null row, or one
// that is no container, gives null, so callers need a single test.
CControlUI* Sub(CControlUI* row, const char* name) {
  auto* c = row ? static_cast<CContainerUI*>(row->GetInterface("Container")) : nullptr;
  return c ? c->FindSubControl(name) : nullptr;
}

CComboUI* SubCombo(CControlUI* row, const char* name) { return static_cast<CComboUI*>(Sub(row, name)); }

COptionUI* SubOption(CControlUI* row, const char* name) { return static_cast<COptionUI*>(Sub(row, name)); }

// Selects the combo's item at pos, showing it first (the template hides the
// items the teacher may not choose).
void SelectShown(CComboUI* combo, int pos) {
  // A position outside the combo leaves it unchanged. UpdateRow relies on this: a record with
  // handleSt 0 asks for position -1.
  if (!combo || pos < 0 || pos >= combo->GetCount()) return;
  combo->GetItemAt(pos)->SetVisible(true);
  combo->SelectItem(pos);
}

// An option's "click" arrives before the option flips: the state the click
// gives it is the opposite of the present one.
bool OnAfterClick(const COptionUI* option) { return !option->IsSelected(); }

// Reads the number kept in the chosen item's user data, not the item's position. The result -1
// covers both a missing combo and no selection, and CheckAllSet treats it as not set.
int SelectedValue(CComboUI* combo) {
  const int sel = combo ? combo->GetCurSel() : -1;
  return sel < 0 ? -1 : std::atoi(combo->GetItemAt(sel)->GetUserData().c_str());
}

// Goes down through all nested controls, so the tip appears whichever part of the row the mouse is
// over.
void SetTooltips(CControlUI* control, const std::string& tip) {
  control->SetToolTip(tip);
  if (auto* c = static_cast<CContainerUI*>(control->GetInterface("Container")))
    for (int i = 0; i < c->GetCount(); ++i) SetTooltips(c->GetItemAt(i), tip);
}

// endExam is set for both outcomes; the receiver has to look at confirmed to tell a decision from
// a cancelled list.
void PostFlagResult(HWND wnd, UINT msg, WPARAM wParam, bool confirmed, std::vector<StudentData> students) {
  auto result = std::make_unique<StudentFlagResult>();
  result->confirmed = confirmed;
  result->endExam = true;
  result->students = std::move(students);
  PostPayload(wnd, msg, wParam, std::move(result));
}

}  // namespace

HWND CExcpListWnd::CreateWnd(HWND notifyWnd, UINT notifyMsg, WPARAM notifyWParam, std::vector<StudentData> students,
                             bool batch) {
  // Everything is stored before the base call, because creating the window leads to InitWindow,
  // which already reads the students.
  m_notifyWnd = notifyWnd;
  m_notifyMsg = notifyMsg;
  m_notifyWParam = notifyWParam;
  m_batch = batch;
  g_excpStudents = std::move(students);
  return CBaseWnd::CreateWnd(notifyWnd);
}

void CExcpListWnd::InitWindow() {
  m_pAllChosen = static_cast<COptionUI*>(m_pm.FindControl("all_chosen"));
  g_excpStuList = static_cast<CListUI*>(m_pm.FindControl("stu_list"));
  m_pStuNum = m_pm.FindControl("stu_num");
  FillList();
}

void CExcpListWnd::FillList() {
  if (!g_excpStuList) return;
  for (size_t i = 0; i < g_excpStudents.size(); ++i) {
    const StudentData& s = g_excpStudents[i];
    CDialogBuilder builder;
    CControlUI* row = builder.Create("list_item.xml");
    if (!row) {
      LOG(ERROR) << "list_item.xml: " << builder.GetLastError();
      // Filling stops here instead of skipping the student, as a gap would shift the later rows
      // away from their students' indices.
      break;
    }
    row->SetName(s.uidStr);
    row->SetUserData(s.uidStr);
    // The option carries its row index, so OnChosen can find the row from the clicked control
    // alone.
    if (CControlUI* c = Sub(row, "chosen")) c->SetUserData(std::to_string(i));
    if (CControlUI* c = Sub(row, "uname")) c->SetText(s.unameStr);
    if (CControlUI* c = Sub(row, "real_name")) c->SetText(s.realNameStr);
    if (CControlUI* c = Sub(row, "exam_title")) c->SetText(s.paperStr);
    if (CControlUI* c = Sub(row, "ip_addr")) c->SetText(s.ipStr);
    if (CControlUI* c = Sub(row, "status")) c->SetText(StatusWord(TestProcMap, s.stuSt));
    if (CControlUI* c = Sub(row, "test_proc")) c->SetText(s.progressStr);
    if (CControlUI* c = Sub(row, "trans_status")) c->SetText(StatusWord(TransStatusMap, s.tranSt));
    SetTooltips(row, s.realNameStr + " - " + s.paperStr);
    // The list owns a row it has accepted; one it refuses has to be freed here.
    if (!g_excpStuList->Add(row)) delete row;
  }
  m_rowCount = g_excpStuList->GetCount();
  if (m_pStuNum) m_pStuNum->SetText(std::to_string(m_rowCount));
  m_chosenCount = 0;
}

void CExcpListWnd::UpdateRow(const std::string& uid, const StudentData& record) {
  if (!g_excpStuList) return;
  for (int i = 0; i < g_excpStuList->GetCount(); ++i) {
    CControlUI* row = g_excpStuList->GetItemAt(i);
    if (row->GetName() != uid) continue;
    if (static_cast<size_t>(i) < g_excpStudents.size()) g_excpStudents[i] = record;
    // flagSt is used as the combo position directly, while handleSt counts from 1: handleSt 2
    // selects item 1.
    SelectShown(SubCombo(row, "mark"), record.flagSt);
    SelectShown(SubCombo(row, "result"), record.handleSt - 1);
    if (CControlUI* c = Sub(row, "status")) c->SetText(StatusWord(TestProcMap, record.stuSt));
    return;
  }
}

void CExcpListWnd::ShowState(const StudentData& record) {
  if (!g_excpStuList) return;
  for (int i = 0; i < g_excpStuList->GetCount(); ++i) {
    CControlUI* row = g_excpStuList->GetItemAt(i);
    if (row->GetName() != record.uidStr) continue;
    if (static_cast<size_t>(i) < g_excpStudents.size()) {
      // Copied field by field, because assigning the whole record would also overwrite flagSt and
      // handleSt.
      StudentData& listed = g_excpStudents[i];
      listed.stuSt = record.stuSt;
      listed.progressStr = record.progressStr;
      listed.tranSt = record.tranSt;
    }
    if (CControlUI* c = Sub(row, "status")) c->SetText(StatusWord(TestProcMap, record.stuSt));
    if (CControlUI* c = Sub(row, "test_proc")) c->SetText(record.progressStr);
    if (CControlUI* c = Sub(row, "trans_status")) c->SetText(StatusWord(TransStatusMap, record.tranSt));
    return;
  }
}

void CExcpListWnd::Notify(TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  const std::string name = msg.pSender->GetName();
  if (msg.pSender == m_pAllChosen)
    ChooseAll(OnAfterClick(m_pAllChosen));
  else if (name == "chosen")
    OnChosen(msg.pSender);
  else if (name == "close" || name == "cancel")
    Abandon();
  else if (name == "import")
    Import();
  else if (name == "ensure") {
    // CheckAllSet posts the results itself, so the window closes only after they are on their way.
    // When a choice is missing, the list stays open.
    if (CheckAllSet()) Close(1);
  } else if (name == "muti_set")
    OpenFlagWnd();
}

void CExcpListWnd::ChooseAll(bool on) {
  for (int i = 0; g_excpStuList && i < g_excpStuList->GetCount(); ++i)
    if (COptionUI* o = SubOption(g_excpStuList->GetItemAt(i), "chosen")) o->Selected(on);
  // Notify counts clicks only, so options switched from code have to be counted here.
  m_chosenCount = on ? m_rowCount : 0;
}

void CExcpListWnd::OnChosen(CControlUI* option) {
  const int index = std::atoi(option->GetUserData().c_str());
  CControlUI* row = g_excpStuList ? g_excpStuList->GetItemAt(index) : nullptr;
  COptionUI* chosen = SubOption(row, "chosen");
  if (!chosen) return;
  if (OnAfterClick(chosen))
    ++m_chosenCount;
  else if (m_chosenCount > 0)
    --m_chosenCount;
  // Keeps the "all" option in step with the rows. With 3 students and 2 chosen, ticking the third
  // brings the count to 3 and ticks it; unticking one brings the count to 2 and clears it.
  if (m_pAllChosen) m_pAllChosen->Selected(m_chosenCount == static_cast<int>(g_excpStudents.size()));
}

void CExcpListWnd::Abandon() {
  g_excpImportFlag = false;
  PostFlagResult(m_notifyWnd, m_notifyMsg, m_notifyWParam, false, {});
  Close(2);
}

void CExcpListWnd::Import() {
  LOG(INFO) << "excpwnd: 点击 导入答案包";
  std::string folder = BrowseFolder(m_hWnd, "请选择答案包文件夹");
  // Without a folder nothing is posted, and the flag keeps its value.
  if (folder.empty()) return;
  // Raised before the post, so the import handler finds it set when the message arrives.
  // ImportAnsPackCb as wParam tells this message from the results, which go to the same window.
  g_excpImportFlag = true;
  PostPayload(m_notifyWnd, m_notifyMsg, ImportAnsPackCb, std::make_unique<std::string>(std::move(folder)));
}

std::vector<StudentData> CExcpListWnd::GetChosenStudents() {
  std::vector<StudentData> chosen;
  for (int i = 0; g_excpStuList && i < g_excpStuList->GetCount(); ++i) {
    CControlUI* row = g_excpStuList->GetItemAt(i);
    COptionUI* o = SubOption(row, "chosen");
    if (!o || !o->IsSelected()) continue;
    for (StudentData& s : g_excpStudents) {
      if (s.uidStr != std::string(row->GetUserData())) continue;
      // s is a reference, so the stored student changes along with the copy handed out. The row's
      // combos are untouched, and CheckAllSet later overwrites both fields from them.
      s.handleSt = 1;
      s.flagSt = 1;
      chosen.push_back(s);
    }
  }
  return chosen;
}

void CExcpListWnd::OpenFlagWnd() {
  std::vector<StudentData> chosen = GetChosenStudents();
  if (chosen.empty()) {
    Warn("请先选择学生");
    return;
  }
  auto* w = new CStudentFlagWnd();
  if (!w->CreateWnd(m_hWnd, m_notifyMsg, m_notifyWParam, std::move(chosen), m_batch)) return;
  // The mask goes up only once the flag window exists, so a failed creation cannot leave it on.
  ShowMask();
  w->ShowModal();
  HideMask();
}

LRESULT CExcpListWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // The flag window was given this same message and wParam, so its answer is recognised here. An
  // unconfirmed answer changes no row, and either way the message goes no further.
  if (uMsg == m_notifyMsg && wParam == m_notifyWParam) {
    if (auto result = TakePayload<StudentFlagResult>(lParam); result && result->confirmed)
      ApplyFlagResult(result->students);
    return 0;
  }
  return CBaseWnd::HandleMessage(uMsg, wParam, lParam);
}

void CExcpListWnd::ApplyFlagResult(const std::vector<StudentData>& students) {
  for (const StudentData& s : students) {
    for (int i = 0; g_excpStuList && i < g_excpStuList->GetCount(); ++i) {
      CControlUI* row = g_excpStuList->GetItemAt(i);
      if (row->GetUserData() != s.uidStr) continue;
      // Values outside these ranges leave the row's present choice alone. A student with flagSt 3
      // and handleSt 2 gets item 3 of "mark" and item 1 of "result". Only the combos change; the
      // stored students follow in CheckAllSet.
      if (s.flagSt >= 1 && s.flagSt <= 4) SelectShown(SubCombo(row, "mark"), s.flagSt);
      if (s.handleSt == 1 || s.handleSt == 2) SelectShown(SubCombo(row, "result"), s.handleSt - 1);
    }
  }
}

bool CExcpListWnd::CheckAllSet() {
  const int rows = g_excpStuList ? g_excpStuList->GetCount() : 0;
  for (int i = 0; i < rows; ++i) {
    CControlUI* row = g_excpStuList->GetItemAt(i);
    const int mark = SelectedValue(SubCombo(row, "mark"));
    const int result = SelectedValue(SubCombo(row, "result"));
    // The first incomplete row ends the check. Rows before it are already stored, but the next
    // "ensure" reads every row again. A list without rows passes.
    if (mark < 0 || result < 0) {
      Warn("请设置好全部学生");
      return false;
    }
    if (static_cast<size_t>(i) < g_excpStudents.size()) {
      g_excpStudents[i].flagSt = mark;
      g_excpStudents[i].handleSt = result;
    }
  }
  PostFlagResult(m_notifyWnd, m_notifyMsg, m_notifyWParam, true, g_excpStudents);
  return true;
}

void CExcpListWnd::Warn(const std::string& text) {
  ShowMask();
  ShowWarning(text);
  HideMask();
}

LRESULT CExcpListWnd::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  // Later imports outside the list must not look for its rows.
  g_excpImportFlag = false;
  // The static functions test this pointer, which would otherwise outlive the controls it points
  // to.
  g_excpStuList = nullptr;
  return CBaseWnd::OnDestroy(uMsg, wParam, lParam, bHandled);
}
