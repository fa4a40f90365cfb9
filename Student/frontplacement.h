// Where a session window (device test, exam, review) goes before its modal
// run. The main window sets the placement, which arranges the window in front
// with itself and hands it the lock-down; with none set (no main window, as
// in tests of one window) the window is centred. UI thread only.
#pragma once

#include <functional>

#include "platform/ui/ui.h"

void SetFrontPlacement(std::function<void(HWND front)> place);
void PlaceInFront(CWindowWnd& window);
