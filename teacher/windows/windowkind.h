// What makes a window one of the console's (see base/basewnd.h): its window
// class "监考机", edges that resize, a caption that drags except over
// buttons, options and texts, the console's message box (CPopWnd) and its
// table of error codes. Every console window passes kConsoleWindow to
// CBaseWnd.
#pragma once

#include <string>

#include "base/basewnd.h"

extern const WindowKind kConsoleWindow;

// Text of one of the console's error codes; "" for a code it does not know.
std::string GetErrMsg(int code);
