// The uploader's one word back to the console's export-tips window.
#pragma once

#include "platform/win/window.h"

namespace standin {

// Message 2048 (WM_USER + 1024) to the window: wParam 1 for success, 0 else.
constexpr UINT kUploadDoneMessage = WM_USER + 1024;

bool ReportToConsole(HWND hwnd, bool success);

}  // namespace standin
