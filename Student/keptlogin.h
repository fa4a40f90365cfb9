// The login a student client keeps in its own folder while its student is
// logged in to an exam, so that a client killed and started again within the
// session comes back by its token, as after a pulled cable, instead of
// facing a console that takes no more logins.
//
// A kept login holds a credential (the token): the file is readable by its
// owner alone, and it is used only with the console that gave it and only
// in the session (exam id and exam number) it was given for; it goes at the
// logout. A training keeps one only once its student handed in: before,
// a client started again logs in anew and begins its round. The file is input like any other: one
// that cannot be read whole is refused and removed.
//
// Threads: the main window's (UI) thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Student/sessionstate.h"

struct KeptLogin {
  std::string consoleIp;
  int32_t consolePort = 0;
  std::string examId, examNo;  // the session
  int32_t uid = 0;
  std::string token;
  std::string userName, realName, className, studentNo;
  uint8_t accountFlag = 0;
  // The student handed in: a client started again sends what it still
  // owes and never opens the exam again.
  bool handedIn = false;
  // The student's device test ended: a client started again before the
  // start waits for it; without, it tests the student again.
  bool deviceTested = false;
  // The paper the student answers once the exam has started (its content
  // id; empty while none), so that a client started again goes on with it.
  std::string contentId;
};

// Where the client keeps it: in its program folder.
std::string KeptLoginPath();

// Writes the login whole (a reader never sees half of it); false when it
// could not be written.
bool SaveKeptLogin(const std::string& path, const KeptLogin& login);
// The kept login; nullopt when there is none or the file is not one (such a
// file is logged and removed).
std::optional<KeptLogin> LoadKeptLogin(const std::string& path);
void RemoveKeptLogin(const std::string& path);

// The session's login, on its console, in its session.
KeptLogin KeptLoginOf(const StudentSession& session, int32_t uid);
// The student handed in (a formal exam, or his training round): the
// session says so and the login is kept saying so (a training's too), so
// that a client started again before the logout makes the hand-in again
// instead of beginning anew.
void NoteHandIn(StudentSession& session);
// The student trains again: the new round is not handed in, and a
// training keeps no login for it.
void NoteNewRound(StudentSession& session);

// True when the login was kept for this console (address and port) and this
// session (exam id and exam number) of it.
bool IsKeptFor(const KeptLogin& login, const std::string& consoleIp, int32_t consolePort, const std::string& examId,
               const std::string& examNo);
