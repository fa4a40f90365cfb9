// The one way from the login window into the exam-room window: creates the
// window without owner, centres it, runs it modally and answers its modal
// result (1 or 0: the console ends; 2: back to the login window).
#pragma once

#include "platform/win/win.h"

UINT RunExamRoomWindow(HWND loginWnd);
