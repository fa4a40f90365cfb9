#include "teacher/program/loginreply.h"

#include <cctype>
#include <map>
#include <vector>

#include "teacher/windows/windowkind.h"
#include "teacher/replies/replyjson.h"
#include "teacher/foundation/tool.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

bool IsNamePart(const std::string& text, bool allowDash) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (std::isalnum(c)) continue;
    if (allowDash && (c == '_' || c == '-')) continue;
    return false;
  }
  return true;
}

}  // namespace

std::string PrepareLoginText(const std::string& typed) {
  size_t begin = 0;
  size_t end = typed.size();
  while (begin < end && IsBlank(typed[begin])) ++begin;
  while (end > begin && IsBlank(typed[end - 1])) --end;
  std::string out;
  for (size_t i = begin; i < end; ++i) {
    if (typed[i] != ' ') out += typed[i];
  }
  return out;
}

LoginOutcome JudgeLoginReply(const std::string& reply) {
  LoginOutcome outcome;
  if (parseReplyStatus(reply) == 1) {
    outcome.errorText = GetErrMsg(1999);
    return outcome;
  }
  std::map<std::string, std::string> login = ParseLoginJson(reply, nullptr);
  const std::string& error = login["error_mess"];
  if (!error.empty()) {
    outcome.errorText = error == "用户名或者密码错误" ? GetErrMsg(3002) : error;
    return outcome;
  }
  outcome.success = true;
  return outcome;
}

std::string AvatarFileName(const std::string& uid, const std::string& avatarUrl) {
  if (!IsNamePart(uid, true)) return "";
  std::vector<std::string> pieces = SplitString(avatarUrl, ".");
  std::string extension = pieces.empty() ? "" : pieces.back();
  if (pieces.size() < 2 || extension.size() > 5 || !IsNamePart(extension, false)) extension = "jpg";
  return uid + "." + extension;
}
