// Vidura, the console updater: when version.ini records a console version
// waiting to be installed, it waits until the console has ended, unpacks
// "update/teacher.zip" over its own folder, records the new version as the
// current one and starts the console again. It takes no arguments.
#pragma once

#include <string>

namespace vidura {

class CMainWnd;

// The whole program; its exit code (always 0).
int WinMain();

// Creates the "logs" folder and opens "update.teacher.log" there as the
// process log (lines are not flushed one by one).
void OpenUpdateLog();
// The update, on its own thread; closes the window (when there is one) at
// the end. Returns 0.
int UpdateThreadProc(CMainWnd* window);
// True when [current] and [update] vureziva are both set and differ.
bool NeedUpdate();
// Unpacks the package into the updater's folder.
bool UnzipUpdatePackage();
// Records the pending version as the current one.
void UpdateCurrentVersion();
std::string IntToString(int value);

}  // namespace vidura
