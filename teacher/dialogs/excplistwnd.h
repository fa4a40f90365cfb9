// CExcpListWnd: the students who have neither finished nor been handled
// when the teacher ends the exam. Each row needs a mark (flag) and a result
// (handling) before "ensure"; several rows can be marked at once through
// the flag window, and answer packages collected by hand can be imported
// meanwhile. Results leave as a StudentFlagResult posted to the opener:
// confirmed with every student after "ensure" (modal result 1), unconfirmed
// after "close" or "cancel" (2). The opener runs it modally under its mask.
//
// UI thread only: the list, its students and the import flag below are
// touched by this window and by the exam-room window's handlers, both on the
// UI thread.
#pragma once

#include <string>
#include <vector>

#include "teacher/windows/windowkind.h"
#include "teacher/foundation/dbrecords.h"

// Set while an import started from the open list is running; the exam-room
// window's import handler then calls CExcpListWnd::UpdateRow for each
// imported student. Cleared when the list closes.
extern bool g_excpImportFlag;

class CExcpListWnd : public CBaseWnd {
 public:
  CExcpListWnd() : CBaseWnd(kConsoleWindow) {}
  LPCTSTR GetWindowClassName() const override { return "CExcpListWnd"; }
  CDuiString GetSkinFile() override { return "exception_list.xml"; }

  // students: a copy taken by the opener. notifyMsg is also the message the
  // flag window opened from here posts back to this window.
  HWND CreateWnd(HWND notifyWnd, UINT notifyMsg, WPARAM notifyWParam, std::vector<StudentData> students, bool batch);

  // The row of uid (if the list is open and has one) shows the imported
  // record: its mark, result and state words.
  static void UpdateRow(const std::string& uid, const StudentData& record);
  // The row of the student (if the list is open and has one) shows what
  // changed of him while the list is open (a hand-in, packages that arrive
  // after the end was asked for): his state, progress and transfer words.
  // The mark and result stay as the teacher chose them.
  static void ShowState(const StudentData& record);

  void InitWindow() override;
  void Notify(TNotifyUI& msg) override;
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

 private:
  using CBaseWnd::CreateWnd;
  void FillList();
  void OnChosen(CControlUI* option);
  void ChooseAll(bool on);
  void Abandon();
  void Import();
  void OpenFlagWnd();
  std::vector<StudentData> GetChosenStudents();
  void ApplyFlagResult(const std::vector<StudentData>& students);
  bool CheckAllSet();
  void Warn(const std::string& text);

  COptionUI* m_pAllChosen = nullptr;
  CControlUI* m_pStuNum = nullptr;
  int m_rowCount = 0;
  bool m_batch = false;
  HWND m_notifyWnd = 0;
  UINT m_notifyMsg = 0;
  WPARAM m_notifyWParam = 0;
  int m_chosenCount = 0;
};
