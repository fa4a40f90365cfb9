// CMaskWnd: a dimming window laid over a whole toolkit window while a pop-up
// runs over it. A pop-up shown over the mask takes the mask's root control
// as its owner control, so that it belongs to the mask window. The mask
// deletes itself once its window is gone: its opener only closes it.
#pragma once

#include <string>

#include "platform/ui/ui.h"

class CMaskWnd : public WindowImplBase {
 public:
  explicit CMaskWnd(CControlUI* owner) : m_pOwner(owner) {}
  // Creates the mask owned by the owner control's window, as large as the
  // owner control, and shows it with the focus. false when it could not be
  // made (the object is gone then as well).
  bool ShowOver();
  // The control that pop-ups over the mask take as their owner.
  CControlUI* GetOwnerControl() const { return m_pm.GetRoot(); }

 protected:
  CDuiString GetSkinFile() override { return "mask.xml"; }
  LPCTSTR GetWindowClassName() const override { return "CMaskWnd"; }
  void OnFinalMessage(HWND hWnd) override;

 private:
  CControlUI* m_pOwner;
};

// Puts a mask over the window of pm: its screen position, its root's size.
// The caller closes the mask (Close(1)) when its pop-up has ended. nullptr
// when no mask could be made.
CMaskWnd* ShowMaskWnd(CPaintManagerUI& pm);
// A warning box over a mask over the window of pm; returns 0.
int ShowMaskedPop(CPaintManagerUI& pm, const std::string& text);
