// The update check's data: the parsed newVersion reply, the decision whether
// to offer an update, the packages to fetch and the installer's arguments.
// Pure functions; the login window drives them.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "teacher/foundation/globalstate.h"

struct UpdateInfo {
  bool forceUpdate = false;
  std::string teacherVersion;
  std::string studentVersion;
  std::string teacherUrl;
  std::string studentUrl;
  std::string description;  // release notes, lines separated by "\n"
};

// The last check's reply, read by the version window.
extern SharedValue<UpdateInfo> g_updateInfo;
extern std::atomic<bool> g_forceUpdate;

// One package to download: kind "teacher" (console) or "student".
struct UpdateItem {
  std::string kind;
  std::string version;
  std::string url;
};

constexpr const char* kTeacherPackage = "teacher";
constexpr const char* kStudentPackage = "student";

// data of a newVersion reply; defaults (false, empty texts) for an empty
// reply, one that is not an object, or one whose data is not an object. A
// member of another kind than expected reads as its default.
UpdateInfo ParseCheckUpdateJson(const std::string& reply);

// No update when both installed versions equal the offered ones, or when
// the reply names no package at all.
bool UpdateOffered(const std::string& installedConsole, const std::string& installedStudent, const UpdateInfo& info);

// The packages whose version differs from the installed one, console first.
std::vector<UpdateItem> BuildDownloadList(const std::string& installedConsole, const std::string& installedStudent,
                                          const UpdateInfo& info);

// The installer's arguments after its path: "hwnd:<handle>" "zip:<url>".
std::vector<std::string> InstallerArguments(unsigned long long hwnd, const std::string& packageUrl);
