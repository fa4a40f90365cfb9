// MessageBox: the system's small modal box - a title, an icon, a text and an
// OK button - drawn by the toolkit with a built-in skin (no file of the
// program's res/ is needed). Its window class is "#32770"; its controls are
// "titleLab", "msgText" and "okBtn" (Enter and Escape close it too).
#pragma once

#include <string>

#include "platform/ui/uidefs.h"

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONWARNING = 0x00000030;
constexpr UINT MB_ICONINFORMATION = 0x00000040;

// Shows the box over owner (0: none; an owner is disabled meanwhile) and
// waits for it on the calling thread, whose messages keep flowing. Only the
// OK button is offered, whatever other button flags type carries. Returns
// IDOK, or 0 when the box could not be made.
int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type);
