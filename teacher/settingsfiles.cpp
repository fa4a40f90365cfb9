#include "teacher/settingsfiles.h"

#include "teacher/tool.h"

std::string HistoryIniPath() { return GetExeDir() + "/history.ini"; }
