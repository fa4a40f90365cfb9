// CExcpExamWnd: the offer to restore an exam session that was interrupted
// (the console ended while it ran). Confirm asks the exam-room window to
// restore (message 2025 RestoreExamCb) and leaves the offer open: the exam
// room closes it in every outcome. Cancel closes it with 2 (declined).
// Allocated by the exam-room window; deletes itself when its window is gone.
#pragma once

#include <cstdint>
#include <string>

#include "teacher/windows/windowkind.h"

struct ExcpExamInfo {
  std::string teacherName;
  std::string title;
  int32_t examNum = 0;
  int32_t finishNum = 0;
  int32_t unfinishNum = 0;
  int32_t totalNum = 0;
  int32_t examType = 0;
};

class CExcpExamWnd : public CBaseWnd {
 public:
  explicit CExcpExamWnd(CControlUI* owner) : CBaseWnd(kConsoleWindow), m_pOwner(owner) {}

  LPCTSTR GetWindowClassName() const override { return "CExcpExamWnd"; }
  CDuiString GetSkinFile() override { return "excp_exam_wnd.xml"; }
  // Shows the record modally; 2 when the teacher declined.
  UINT ShowModal(const ExcpExamInfo& info);
  void InitWindow() override;
  void Notify(TNotifyUI& msg) override;

 protected:
  void OnFinalMessage(HWND hWnd) override;

 private:
  CControlUI* m_pOwner;
  ExcpExamInfo m_info;
};
