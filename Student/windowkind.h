// What makes a window one of the student client's (see base/basewnd.h): its
// window class "考试机", no resizing edges, a caption that drags except over
// buttons, Enter that does nothing outside an edit field, failures in the
// day log and the student's message box (CPopWnd1). The main window, the
// console chooser and the manual address window pass kStudentWindow to
// CBaseWnd.
#pragma once

#include "base/basewnd.h"

extern const WindowKind kStudentWindow;
