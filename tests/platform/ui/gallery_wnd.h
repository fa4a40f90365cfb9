// The gallery: a window with every control of the toolkit, used by the demo
// program and by the rendering and automation tests.
#pragma once

#include "platform/ui/ui.h"

class CGalleryWnd : public WindowImplBase {
 public:
  // The students shown in the list (seat, name, state, progress).
  static constexpr int kRows = 12;

  void InitWindow() override;
  void Notify(TNotifyUI& msg) override;
  // The result of the last confirm box (0 before any).
  UINT LastConfirm() const { return m_lastConfirm; }

 protected:
  CDuiString GetSkinFile() override { return "gallery.xml"; }
  LPCTSTR GetWindowClassName() const override { return "GalleryWnd"; }
  LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

 private:
  void SetStatus(const std::string& text);
  UINT m_lastConfirm = 0;
};

// The gallery's modal confirm box; deletes itself when closed.
class CGalleryPop : public WindowImplBase {
 public:
  void Notify(TNotifyUI& msg) override;
  void OnFinalMessage(HWND hWnd) override;

 protected:
  CDuiString GetSkinFile() override { return "gallery_pop.xml"; }
  LPCTSTR GetWindowClassName() const override { return "GalleryPop"; }
};
