// CTextListWnd: a read-only list for one exam of the exam list, either the
// classes that take it (with their student counts) or its paper time slots.
// The exam-room window keeps it on the stack, fills it with ShowClasses or
// ShowPapers, centres it and runs it modally under its mask; the close
// button ends it with 1.
#pragma once

#include <string>
#include <vector>

#include "teacher/windows/windowkind.h"
#include "teacher/examroom/examlist.h"

class CTextListWnd : public CBaseWnd {
 public:
  CTextListWnd() : CBaseWnd(kConsoleWindow) {}
  LPCTSTR GetWindowClassName() const override { return "CTextListWnd"; }
  CDuiString GetSkinFile() override { return "text_list_wnd.xml"; }

  HWND ShowClasses(HWND parent, const std::string& headingName, std::vector<ExamTarget> classes);
  HWND ShowPapers(HWND parent, const std::string& headingName, std::vector<ExamTimeInfo> slots);

  void InitWindow() override;
  void Notify(TNotifyUI& msg) override;

  // "本次考试共N个班级，共M人": M adds each class's count read from its
  // leading digits (a count that is no number adds 0).
  static std::string ClassesSummary(const std::vector<ExamTarget>& classes);
  // "<start %Y-%m-%d %H:%M>-<end %H:%M>" in local time; a time that is 0 or
  // no number stands for now.
  static std::string SlotSpan(const ExamTimeInfo& slot);

 private:
  using CBaseWnd::CreateWnd;
  void FillClasses();
  void FillPapers();

  enum Kind { kClasses = 1, kPapers = 2 };
  int m_kind = kClasses;
  std::string m_name;
  std::vector<ExamTarget> m_classes;
  std::vector<ExamTimeInfo> m_slots;
  CControlUI* m_pCloseBtn = nullptr;
  CListUI* m_pList = nullptr;
};
