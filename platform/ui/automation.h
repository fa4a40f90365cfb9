// The automation listener: with UI_AUTOMATION=<path> in the environment a GUI
// program answers, on that Unix socket (mode 0600), one JSON request per line
// with one JSON answer per line: list windows, read a control, click it or
// right-click it, type into it, press a key, save a window as PNG. Started by
// CPaintManagerUI::Initialize; nothing listens unless asked for.
#pragma once

#include <string>

namespace ui {
// Starts listening on path (replacing a stale socket file); false on error.
bool StartAutomation(const std::string& path);
void StopAutomation();
// Answers one request line (without the newline); used by the listener and by
// tests that want the same answers without a socket.
std::string HandleAutomationRequest(const std::string& line);
}  // namespace ui
