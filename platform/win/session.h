// The session of the user signed in at the screen, as a service sees it:
// its id, its user and the environment its programs need (runtime folder,
// display, session bus). Reached through a small interface so that tests
// can stand in for the login manager.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

struct UserSession {
  std::string id;                // the login manager's session id; "" when there is none
  uid_t uid = 0;                 // the signed-in user
  std::vector<std::string> env;  // "NAME=VALUE" entries for programs of the session
};

class SessionLookup {
 public:
  virtual ~SessionLookup() = default;
  // The active graphical session: 0 with *out filled, else an error number.
  // out->id may be set on failure too: a session nobody is signed in to,
  // such as the login screen.
  virtual int ActiveSession(UserSession* out) = 0;
  // The same answer without the environment (out->env may stay empty), for
  // frequent checks of who has the screen.
  virtual int ActiveSessionOwner(UserSession* out) { return ActiveSession(out); }
  // Ends a lookup in progress and makes every later one fail at once with
  // ECANCELED, for a program that is stopping. Any thread may call it.
  virtual void Cancel() {}
};

// Asks the login manager (logind): the active session of seat0, or else any
// active graphical session; the environment comes from the session and from
// the user's running programs.
std::unique_ptr<SessionLookup> MakeLogindSessionLookup();

// Runs program and reads its standard output, one line each:
//   session=<id>
//   uid=<number>
//   env=<NAME>=<VALUE>     (any number of them)
// Exit code 0 means a session was found; another exit code is the error
// number. A line of another shape makes the answer EINVAL.
//
// A run is bounded: a program (or anything it started) that still holds
// its output or runs after timeoutMs is killed and the answer is ETIMEDOUT;
// one that writes more than maxOutputBytes is killed and its answer refused
// with EMSGSIZE. Whatever the program started is ended with it, also a child
// that made a session of its own, whether the run ends or is given up.
struct LookupBounds {
  int timeoutMs = 10000;
  std::size_t maxOutputBytes = 64 * 1024;
};
std::unique_ptr<SessionLookup> MakeCommandSessionLookup(const std::string& program, LookupBounds bounds = {});
