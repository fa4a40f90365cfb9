// The windows that report a finished scoring of a whole session:
// CEvaluteWnd, the summary of a formal exam (name, session, scored and failed
// counts), and CEvaluteWndEx, the one-line prompt of a training session with
// a button to the grades (kind 1) or a plain OK (kind 2). Both are modeless
// over the exam-room window and delete themselves when their window is gone.
#pragma once

#include <cstdint>
#include <string>

#include "teacher/windows/windowkind.h"

// What the summary shows; copied in by the opener.
struct EvaluteSummary {
  std::string examName;
  int32_t examNum = 0;
  int32_t finishNum = 0;
  int32_t errNum = 0;
};

class CEvaluteWnd : public CBaseWnd {
 public:
  explicit CEvaluteWnd(EvaluteSummary summary);
  LPCTSTR GetWindowClassName() const override { return "监考机"; }
  CDuiString GetSkinFile() override { return "evalute_wnd.xml"; }
  void InitWindow() override;
  void Notify(TNotifyUI& msg) override;

  // Width of the exam name's label: half its byte count plus one, times 16,
  // at most 256 (the spacer in front of it takes the rest of 312 halved).
  static int NameWidth(const std::string& examName);

 protected:
  void OnFinalMessage(HWND hWnd) override;

 private:
  void FillLabels();
  EvaluteSummary m_summary;
};

class CEvaluteWndEx : public CBaseWnd {
 public:
  CEvaluteWndEx() : CBaseWnd(kConsoleWindow) {}
  LPCTSTR GetWindowClassName() const override { return "监考机"; }
  CDuiString GetSkinFile() override { return "evalute_wndEx.xml"; }
  // kind 1: "lookGrade" (posts StartProxyCb to the owner); kind 2: "ok".
  // text: rich-text markup of the one line.
  HWND CreateWnd(HWND owner, int kind, std::string text);
  void InitWindow() override;
  void Notify(TNotifyUI& msg) override;

  // The line of a finished training session.
  static std::string FinishedText(const std::string& examName, int32_t examNum, int32_t finishNum, int32_t errNum);

 protected:
  void OnFinalMessage(HWND hWnd) override;

 private:
  using CBaseWnd::CreateWnd;
  HWND m_owner = 0;
  int m_kind = 1;
  std::string m_text;
};
