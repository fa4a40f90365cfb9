#include "sentrel/sessionwatch.h"

#include <cerrno>

namespace sentrel {

bool SessionHasEnded(SessionLookup& sessions, const UserSession& session) {
  UserSession now;
  const int err = sessions.ActiveSessionOwner(&now);
  if (err == 0) return now.id != session.id || now.uid != session.uid;
  // No data: nobody to start a program for (signed out, the login screen).
  return err == ENODATA;
}

}  // namespace sentrel
