#include "Student/sessionstate.h"

#include <optional>

#include "base/threadsafety.h"

std::string g_uidText, g_userName, g_realName, g_className, g_studentNo;
std::string g_examIdText, g_examTitle, g_placeName, g_paperName;
std::string g_examNoText;
std::string g_modeTypeText, g_contentIdText;
std::string g_exitPassword;
int32_t g_isTrainMode = 0;
int32_t g_progessType = 0;
int32_t g_seatNo = 0;
bool g_isStartExam = false;
uint8_t g_accountFlag = 0;
std::string g_serverVersion;
std::string g_typedIp, g_typedPort;
HWND g_hStudentMainWnd = 0;
std::vector<FoundConsole> g_consoleList;
std::string g_consoleIp;
int32_t g_consolePort = 0;
bool g_isLocalConsole = false;
bool g_checkUpdateFlag = true;
HWND g_hSelectIPWnd = 0;

void TakeExamPaper(const proto::ExamInfo& info) {
  g_modeTypeText = std::to_string(info.mode_type);
  const bool trainingOpens = info.exam_status == 2 && info.training_flag == 1;
  if (info.exam_status == 3 || trainingOpens) g_contentIdText = std::to_string(info.content_id);
}

namespace {
Mutex g_publishLock;
std::optional<std::vector<FoundConsole>> g_published GUARDED_BY(g_publishLock);
}  // namespace

void PublishConsoleList(std::vector<FoundConsole> list) {
  MutexLock g(g_publishLock);
  g_published = std::move(list);
}

bool TakePublishedConsoleList(std::vector<FoundConsole>* out) {
  MutexLock g(g_publishLock);
  if (!g_published) return false;
  *out = std::move(*g_published);
  g_published.reset();
  return true;
}
