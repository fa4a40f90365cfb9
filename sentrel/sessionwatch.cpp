#include "sentrel/sessionwatch.h"

#include <cerrno>

namespace sentrel {

bool SessionHasEnded(SessionLookup& sessions, const UserSession& session, int* lookupError) {
  UserSession now;
  const int err = sessions.ActiveSessionOwner(&now);
  *lookupError = err;
  if (err == 0) return now.id != session.id || now.uid != session.uid;
  // No data: nobody to start a program for (signed out, the login screen).
  return err == ENODATA;
}

std::string BoundedLookupFailure(int lookupError) {
  if (lookupError == ETIMEDOUT) return "查询登录会话超时，已结束查询程序";
  if (lookupError == EMSGSIZE) return "查询登录会话的回答过长，已结束查询程序并拒绝其回答";
  return "";
}

}  // namespace sentrel
