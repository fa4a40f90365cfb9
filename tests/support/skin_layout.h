// Checks of a skin's layout: any skin opened as a plain window, and the
// controls of a laid-out tree that overlap or stick out of the window.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/ui.h"

namespace testsupport {

// Any skin as a plain window.
class SkinWnd : public WindowImplBase {
 public:
  explicit SkinWnd(std::string skin) : skin_(std::move(skin)) {}
  CDuiString GetSkinFile() override { return skin_; }
  LPCTSTR GetWindowClassName() const override { return "SkinWnd"; }

 private:
  std::string skin_;
};

inline bool Overlap(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Visible, non-floating children of one container that overlap each other,
// or any visible control that sticks out of the window.
inline void CollectLayoutFaults(CControlUI* c, const RECT& client, std::vector<std::string>* faults) {
  if (!c->IsVisible()) return;
  const RECT& r = c->GetPos();
  if (r.left < 0 || r.top < 0 || r.right > client.right || r.bottom > client.bottom)
    faults->push_back("outside: " + std::string(c->GetName()));
  auto* box = static_cast<CContainerUI*>(c->GetInterface("Container"));
  if (!box) return;
  for (int i = 0; i < box->GetCount(); ++i) {
    CControlUI* a = box->GetItemAt(i);
    if (!a->IsVisible() || a->IsFloat()) continue;
    for (int j = i + 1; j < box->GetCount(); ++j) {
      CControlUI* b = box->GetItemAt(j);
      if (b->IsVisible() && !b->IsFloat() && Overlap(a->GetPos(), b->GetPos()))
        faults->push_back("overlap: " + std::string(a->GetName()) + " / " + std::string(b->GetName()));
    }
    CollectLayoutFaults(a, client, faults);
  }
}

}  // namespace testsupport
