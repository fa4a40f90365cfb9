// Folders of the running program and of the user, disk space, shell open.
// Paths use "/" and carry no trailing "/".
#pragma once

#include <cstdint>
#include <string>

// Folder of the running executable.
std::string GetProgramDir();
// Full path of the running executable.
std::string GetProgramPath();
// File name of the running executable (no folder).
std::string GetProgramFileName();
// The user's desktop folder (XDG_DESKTOP_DIR from user-dirs.dirs, else
// $HOME/Desktop); not created. "" when there is no home folder.
std::string GetDesktopDir();
// Free bytes of the file system holding path (all free blocks, not only those
// available to this user); -1 when it cannot be told.
std::int64_t GetFreeDiskBytes(const std::string& path);
// Free space of the program folder's file system in whole GiB; -1 on failure.
std::int64_t GetFreeDiskGB();
// The user's folder for lock files, shared by every program of the user
// wherever it was started from: $VUDAZE_RUNTIME_DIR when set (a test or a
// demo that runs several machines on one computer gives each its own), else
// "vudaze" in $XDG_RUNTIME_DIR when that is a private folder of the user, else
// in UserRuntimeBase(). Created with mode 0700 on first use. "" when it
// cannot be made safely.
std::string RuntimeDir();
// The user's own runtime base (/run/user/<uid> when the system made it, else
// /tmp/vudaze-<uid>), mode 0700 and owned by the user, or "" when that cannot
// be ensured. It does not depend on the environment.
std::string UserRuntimeBase();
// Opens a file, folder or URL with the desktop's default handler (xdg-open),
// without waiting. False when the opener could not be started.
bool ShellOpen(const std::string& target);
