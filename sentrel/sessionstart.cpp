#include "sentrel/sessionstart.h"

#include <filesystem>
#include <system_error>

#include "platform/win/process.h"
#include "platform/win/userprocess.h"
#include "sentrel/sessionwatch.h"

namespace sentrel {

namespace {

std::string FolderOf(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

std::string WithNumber(const std::string& text, int number) { return text + std::to_string(number); }

}  // namespace

ProcessHandle StartProcessInActiveSession(const std::string& path, const std::string& commandLine,
                                          SessionLookup& sessions, std::vector<std::string>* logLines,
                                          UserSession* startedFor) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    logLines->push_back("指定的要启动的程序不存在");
    return {};
  }
  UserSession session;
  int err = sessions.ActiveSession(&session);
  logLines->push_back("当前登录用户ID为：" + (session.id.empty() ? std::string("none") : session.id));
  if (const std::string failure = BoundedLookupFailure(err); !failure.empty()) logLines->push_back(failure);
  if (err != 0) {
    logLines->push_back(WithNumber("WTSQueryUserToken失败，错误码为：", err));
    return {};
  }
  UserAccount user;
  if ((err = LookUpUserAccount(session.uid, &user)) != 0) {
    logLines->push_back(WithNumber("DuplicateTokenEx失败，错误码为：", err));
    return {};
  }
  ProcessHandle process;
  err = StartProcessAsUser(path, SplitCommandLine(commandLine), user, UserEnvironment(user, session.env),
                           FolderOf(path), &process);
  if (err != 0) {
    logLines->push_back(WithNumber("CreateProcessAsUser失败，错误码为：", err));
    return {};
  }
  *startedFor = std::move(session);
  return process;
}

}  // namespace sentrel
