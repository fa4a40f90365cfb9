// The console's entry: refuses to run beside another console, records in
// version.ini that it runs, starts the services, runs the login window's
// message loop and shuts down again.
#pragma once

#include <string>

// Returns 0 on the refusal paths; on the normal path the process ends with
// exit code 0 before it returns.
int WinMain();

// Shows a start-up message box without owner (caption "提示").
void ShowStartupBox(const std::string& text);
