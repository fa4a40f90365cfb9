// The desktop's status-notifier icons: the tray of desktops that show icons
// announced over the session bus. Each icon carries a one-item menu named
// after its tip; choosing the item (or a middle click on the icon) asks for
// the window back. Runs on the toolkit's thread.
#pragma once

#include <functional>
#include <string>

namespace ui {

// Whether there is a session bus and, on it, a host that shows these icons.
// Never starts a bus of its own.
bool StatusNotifierHostPresent();

// Shows (or updates) an icon; nullptr when no host shows icons.
void* ShowStatusNotifier(void* existing, const std::string& id, const std::string& image, const std::string& tip,
                         std::function<void()> onActivate);
void HideStatusNotifier(void* icon);

}  // namespace ui
