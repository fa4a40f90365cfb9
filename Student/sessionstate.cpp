#include "Student/sessionstate.h"

std::string g_uidText, g_userName, g_realName, g_className, g_studentNo;
std::string g_examTitle, g_placeName;
std::string g_examNoText;
std::string g_exitPassword;
int32_t g_isTrainMode = 0;
int32_t g_progessType = 0;
int32_t g_seatNo = 0;
std::string g_typedIp, g_typedPort;
HWND g_hStudentMainWnd = 0;
std::vector<FoundConsole> g_consoleList;
std::string g_consoleIp;
int32_t g_consolePort = 0;
bool g_isLocalConsole = false;
bool g_checkUpdateFlag = true;
HWND g_hSelectIPWnd = 0;
