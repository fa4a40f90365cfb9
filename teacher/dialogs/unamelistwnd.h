// CUnameListWnd: looks up a student's account name among the students of
// the open exam, filtered by class and by a part of the name. The exam-room
// window keeps the last one until its next opening, hands it a copy of the
// exam's students, centres it and runs it modally under its mask. Closing
// ends it with 2 and removes the owner's mask.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "teacher/windows/windowkind.h"
#include "teacher/foundation/dbrecords.h"

class CUnameListWnd : public CBaseWnd {
 public:
  CUnameListWnd() : CBaseWnd(kConsoleWindow) {}
  LPCTSTR GetWindowClassName() const override { return "CUnameListWnd"; }
  CDuiString GetSkinFile() override { return "uname_list_wnd.xml"; }

  // students: a copy of the exam's students in account order.
  HWND CreateWnd(CBaseWnd* owner, std::vector<StudentData> students);

  void InitWindow() override;
  bool OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void Notify(TNotifyUI& msg) override;

  // The students a search lists: classFilter empty for every class,
  // nameFilter empty for every name, else a part of the real name.
  static std::vector<const StudentData*> Matching(const std::vector<StudentData>& students,
                                                  const std::string& classFilter, const std::string& nameFilter);

 private:
  using CBaseWnd::CreateWnd;
  void FillList();
  void Search();
  void OpenClassList();

  CBaseWnd* m_owner = nullptr;
  std::vector<StudentData> m_students;
  // class name -> one student of that class, in class-name order.
  std::map<std::string, StudentData> m_classes;
  std::string m_classFilter;
  std::string m_nameFilter;
  CControlUI* m_pCloseBtn = nullptr;
  CButtonUI* m_pClassCb = nullptr;
  CControlUI* m_pNameEdit = nullptr;
  CControlUI* m_pSearchBtn = nullptr;
  CListUI* m_pList = nullptr;
  CControlUI* m_pEmpty = nullptr;
  CControlUI* m_pUnderline = nullptr;
};
