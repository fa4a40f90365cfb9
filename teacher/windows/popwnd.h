// CPopWnd: the console's modal message box, in three kinds: confirm (icon and
// a cancel button), warning and success. The caller allocates it with new
// and forgets it: the box deletes itself once its window is gone.
//
// The box opens centred over its owner's window (over a place the caller
// gives, or the screen, when it has none) and grows with its text: as tall
// as the text takes at the box's width, within the screen.
#pragma once

#include "platform/ui/ui.h"

class CPopWnd : public WindowImplBase {
 public:
  // owner: a control of the window the box belongs to (its paint window
  // becomes the box's parent, disabled while the box runs).
  explicit CPopWnd(CControlUI* owner);
  // A box without an owner window, centred over place (screen pixels): where
  // the window it speaks for was, once that window is gone.
  explicit CPopWnd(const RECT& place);

  // Run the box modally; 1 after "confirmBtn", 2 after "cancelBtn", 0 when the
  // box could not be made (the object is gone then as well).
  UINT ShowConfirm(const char* text);
  UINT ShowWarning(const char* text);
  UINT ShowSuccess(const char* text);

  // kind 0 confirm, 1 warning, 2 success.
  void SetContent(const char* text, int kind);
  void Notify(TNotifyUI& msg) override;

 protected:
  CDuiString GetSkinFile() override { return "pop_wnd.xml"; }
  LPCTSTR GetWindowClassName() const override { return "CDownloadWnd"; }
  void OnFinalMessage(HWND hWnd) override;

 private:
  UINT Show(const char* text, int kind);
  // Makes the text's row (and the box) as tall as the text laid out at the
  // row's width, never shorter than the skin's and never taller than the
  // screen's work area.
  void FitText();
  // Centres the box over its owner window, the place given, or the screen.
  void Place();

  CControlUI* m_pOwner = nullptr;
  bool m_hasPlace = false;
  RECT m_place{};
};
