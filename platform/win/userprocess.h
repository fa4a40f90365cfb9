// Starting a program as another user, as a service does for the user signed
// in at the screen: that user's ids and groups, a session of its own, and
// exactly the environment it is given.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/win/processhandle.h"

struct UserAccount {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  std::string home;
  std::string shell;
};

// The account of uid: 0, or the error number (ENOENT when there is none).
int LookUpUserAccount(uid_t uid, UserAccount* out);

// What a program of the user sees: HOME, USER, LOGNAME, SHELL and a plain
// PATH from the account, then the session's own "NAME=VALUE" entries, which
// win over the former. Nothing of ours is inherited.
std::vector<std::string> UserEnvironment(const UserAccount& user, const std::vector<std::string>& session_env);

// Starts program with args (argv[1..]) as user, with env as its whole
// environment, in workdir, in a new session, with no terminal input. A
// process that is not root can only start programs as itself. 0 with *out
// holding the child, or the error number of the failed step (the exec error
// of a missing or unexecutable program).
int StartProcessAsUser(const std::string& program, const std::vector<std::string>& args, const UserAccount& user,
                       const std::vector<std::string>& env, const std::string& workdir, ProcessHandle* out);
