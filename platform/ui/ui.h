// The window toolkit in one include: controls, skins, paint manager, windows.
//
// A short guide for window code
// ------------------------------
// Start-up (once, on the UI thread):
//     CPaintManagerUI::SetInstance(nullptr);                  // back end + automation
//     CPaintManagerUI::SetResourcePath(GetExeDir() + "/res/xml");
//     ... create the first window ...
//     CPaintManagerUI::MessageLoop();                         // until WM_QUIT
// The back end is GTK when a display is there, headless otherwise
// (UI_BACKEND=gtk|headless forces one); UI_AUTOMATION=<socket> lets tests
// drive every window (automation.h). UI_TRACE=1 prints DUITRACE output.
//
// A skinned window: derive from WindowImplBase, return the skin from
// GetSkinFile() (GetSkinFolder() defaults to ""), the class name from
// GetWindowClassName(); bind controls in InitWindow() with
// m_pm.FindControl("name") (static_cast to CButtonUI*, CEditUI*, ...), handle
// notifications in Notify(TNotifyUI&) by msg.sType ("click", "selectchanged",
// ...) and msg.pSender->GetName(), and window messages in
// HandleCustomMessage (set bHandled). Or derive from CWindowWnd directly and
// do what WindowImplBase::OnCreate does in WM_CREATE: m_pm.Init(m_hWnd),
// CDialogBuilder::Create(skin, nullptr, callback, &m_pm), AttachDialog,
// AddNotifier; pass unhandled messages to m_pm.MessageHandler, then to
// CWindowWnd::HandleMessage. SkinHitTest, ApplySkinRoundCorner and
// FillMaxInfoFromWorkArea do the frameless-window parts.
//
// Life of a window: Create(owner, title, style, exStyle[, x, y, cx, cy])
// returns 0 when the skin is bad (the log names file and line; the window
// went through WM_DESTROY and OnFinalMessage). Show with ShowWindow(), or
// UINT r = ShowModal() (owner disabled; posted messages, sends and timers of
// all windows keep running; pre-message filters apply); Close(r) ends it.
// A pop-up allocated with new deletes itself in OnFinalMessage, which comes
// after WM_DESTROY once no message of the window is being handled.
//
// Threads: a window and its controls are used only on the thread that created
// it; workers PostMessage/PostPayload to its handle (platform/win).
//
// Lists: rows are built from a template skin with CDialogBuilder::Create(
// "row.xml", nullptr, nullptr, &m_pm), named (SetName), added with
// list->Add(row) and found again with m_pm.FindSubControlByName(list, name).
// SetItemIndex moves a row, GetCurSel/SelectItem select, Get/SetScrollPos
// scroll. A left click sends "itemclick" (row) then "itemselect" (list); a
// right click selects and sends "menu" from the list with the point.
//
// Masks and menus: a floating control (SetFloat, SetFixedXY, fixed size)
// added last to the root covers the window and takes its clicks. A pop-up
// that should close when it loses the focus handles WM_KILLFOCUS; a click in
// another window of the program takes the focus from it.
//
// Asynchronous notifications: m_pm.SendNotify(control, "any_name", wParam,
// lParam, true) arrives after the current message (dropped when the control
// is destroyed first). Control timers: m_pm.SetTimer(control, id, ms) gives
// "timer" notifications with wParam id.
#pragma once

#include "platform/ui/combo.h"
#include "platform/ui/container.h"
#include "platform/ui/control.h"
#include "platform/ui/dialogbuilder.h"
#include "platform/ui/edit.h"
#include "platform/ui/gif.h"
#include "platform/ui/label.h"
#include "platform/ui/list.h"
#include "platform/ui/native.h"
#include "platform/ui/notifyicon.h"
#include "platform/ui/paintmanager.h"
#include "platform/ui/progress.h"
#include "platform/ui/render.h"
#include "platform/ui/uidefs.h"
#include "platform/ui/window.h"
#include "platform/ui/windowimplbase.h"
