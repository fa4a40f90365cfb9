// Programs started at the user's sign-in: the desktop's autostart entries
// ($XDG_CONFIG_HOME/autostart/<name>.desktop, ~/.config when the variable is
// unset), which stand in for the per-user Run key.
#pragma once

#include <string>
#include <vector>

enum class AutostartResult {
  kWritten,
  kNoFolder,     // no configuration folder, or the autostart folder cannot be made
  kWriteFailed,  // the entry could not be written
};

// The path of the entry named name; "" when the user has no configuration
// folder (neither XDG_CONFIG_HOME nor HOME is set).
std::string AutostartEntryPath(const std::string& name);
// Writes (or replaces) the entry named name that runs command (the program's
// path, then its arguments), each word quoted so that blanks and special
// characters in a path survive.
AutostartResult WriteAutostartEntry(const std::string& name, const std::vector<std::string>& command);
// The Exec value of an entry for command, as written into the file.
std::string DesktopExecValue(const std::vector<std::string>& command);
