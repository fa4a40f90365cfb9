#include "Student/frontplacement.h"

namespace {

std::function<void(HWND)>& Placement() {
  static std::function<void(HWND)> place;
  return place;
}

}  // namespace

void SetFrontPlacement(std::function<void(HWND front)> place) { Placement() = std::move(place); }

void PlaceInFront(CWindowWnd& window) {
  if (Placement()) {
    Placement()(window.GetHWND());
    return;
  }
  window.CenterWindow();
}
