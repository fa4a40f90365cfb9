#include "platform/ui/automation.h"

namespace ui {
void NotifyModalLoopStarted() {}
bool StartAutomation(const std::string&) { return false; }
void StopAutomation() {}
std::string HandleAutomationRequest(const std::string&) { return "{\"ok\":false,\"error\":\"not ready\"}"; }
}  // namespace ui
