// CStuStatusWnd: the summary of one exam's students — six counts, the list
// narrowed by status, session and class, and the export of every student
// to the "考生情况表" workbook in a folder the teacher picks.
//
// The exam-room window stores every student's state, shows its mask, hands
// a copy of the exam's student records to CreateWnd, centres the window and
// runs it modally; "close" or "quit" end it with 2 and remove the owner's
// mask. UI thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "teacher/windows/windowkind.h"
#include "teacher/foundation/dbrecords.h"
#include "teacher/dialogs/stustatussheet.h"

class CStuStatusWnd : public CBaseWnd {
 public:
  CStuStatusWnd() : CBaseWnd(kConsoleWindow) {}
  LPCTSTR GetWindowClassName() const override { return "CStuStatusWnd"; }
  CDuiString GetSkinFile() override { return "student_status.xml"; }

  HWND CreateWnd(CBaseWnd* owner, std::vector<StudentData> students);

  void InitWindow() override;
  void Notify(TNotifyUI& msg) override;
  bool OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

  // A name of 12 or more bytes in the classroom code page is shown as its
  // first 8 bytes and "..." (a character is never cut in two).
  static std::string ShortName(const std::string& realName);

 private:
  using CBaseWnd::CreateWnd;
  void Statistics();
  void RefreshList();
  bool PassesFilters(const StudentData& s) const;
  void OpenMenu(CButtonUI* combo, int kind, const char* focusImage);
  void OnStatusSelected(int index);
  void OnSessionSelected(int index);
  void OnClassSelected(int index);
  void ExportExcel();

  CBaseWnd* m_owner = nullptr;
  std::vector<StudentData> m_stuRecords;
  std::vector<std::string> m_classList;  // in the order first met
  std::vector<int> m_sessionList;        // ascending
  std::map<std::string, std::string> m_classIndexMap;
  std::map<int, std::string> m_sessionIndexMap;
  StatusCounts m_counts;
  int m_listNum = 0;
  std::string m_statusFilter = "0";
  std::string m_classFilter = "0";
  std::string m_sessionFilter = "0";
  CButtonUI* m_pStatusCombo = nullptr;
  CButtonUI* m_pSessionCombo = nullptr;
  CButtonUI* m_pClassCombo = nullptr;
  CListUI* m_pList = nullptr;
};
