// Whether the session an agent was started for has ended. The agent belongs
// to the user signed in at the screen: once that user has signed out, or the
// screen has gone to another session, the agent must go, so that the port it
// holds and the display it knows are free for the agent of the new session.
#pragma once

#include <string>

#include "platform/win/session.h"

namespace sentrel {

// True when the login manager says that the screen no longer belongs to
// session: nobody is signed in, or another session or user is. False while
// it does, and when the login manager could not be asked (a failed lookup
// must not end the agent of a session that is still there). *lookupError
// gets the lookup's error number (0 when it answered).
bool SessionHasEnded(SessionLookup& sessions, const UserSession& session, int* lookupError);

// The log line of a lookup that was given up on its bounds (hung, or wrote
// too much); "" for every other answer.
std::string BoundedLookupFailure(int lookupError);

}  // namespace sentrel
