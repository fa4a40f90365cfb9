// CPaperSendWnd: which paper (A to D) each seat of the room gets when the
// exam has several papers. Seats are shown four to a row; a seat's paper, a
// whole column's or every seat's (back to the column defaults) can be
// changed, and every change is stored in the seat table at once.
//
// The exam-room window creates it once (SetPapers, CreateWnd, centre,
// Show), hides nothing itself: "closeBtn" hides this window and posts
// StudentMenuCb to g_hListWnd so the rows are refreshed. Later openings
// call FillSeatList(false) and Show(). UI thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "teacher/windows/windowkind.h"
#include "teacher/network/examroomstate.h"

class CDatabase;

class CPaperSendWnd : public CBaseWnd {
 public:
  CPaperSendWnd() : CBaseWnd(kConsoleWindow) {}
  CDuiString GetSkinFile() override { return "paper_list_wnd.xml"; }

  // The open exam's papers, in the exam's order: 0 is A, 1 B, 2 C, 3 D.
  void SetPapers(std::vector<ExamPaperInfo> papers) { m_papers = std::move(papers); }
  // Shows the window and marks it open until its close button is clicked.
  void Show();
  bool IsOpen() const { return m_open; }

  // Rebuilds the rows from the seat table; reset gives every seat its
  // column's default paper. Each seat's paper is written back.
  void FillSeatList(bool reset);

  // The default paper of column c (0 to 3) for an exam of paperCount
  // papers: A B C D, A B C A, A B A B.
  static int DefaultPaper(int column, int paperCount);

  void InitWindow() override;
  void Notify(TNotifyUI& msg) override;

 private:
  void ShowPaperMenu();
  void SetHeader(int column, int paper);
  void OpenChooser(CControlUI* button, int tag);
  void ChangePaper(int paper);
  void ApplyColumnPaper(int column, int paper);
  void CloseWindow();
  int PaperCount() const;

  std::vector<ExamPaperInfo> m_papers;
  std::map<int, std::vector<CControlUI*>> m_columns;  // column -> its cells
  CControlUI* m_pCurBtn = nullptr;                    // the paper button whose chooser is open
  CControlUI* m_pCloseBtn = nullptr;
  CListUI* m_pList = nullptr;
  CControlUI* m_pEmpty = nullptr;
  CControlUI* m_pMenu = nullptr;
  CListUI* m_pMenuList = nullptr;
  CControlUI* m_pRoot = nullptr;
  CDatabase* m_db = nullptr;
  bool m_open = false;
};
