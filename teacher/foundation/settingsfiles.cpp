#include "teacher/foundation/settingsfiles.h"

#include "teacher/foundation/tool.h"

std::string HistoryIniPath() { return GetExeDir() + "/history.ini"; }
