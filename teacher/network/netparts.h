// The small pieces that the parts of the console's classroom network share:
// the listening sockets a stop shuts down, the network's flags, address and
// program folder, and the posts to the windows that hear from it (the
// threads a part owns are base/ownedthreads.h). The rest of the console includes teacher/network/socketserver.h;
// the classes here are the network's own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "base/ownedthreads.h"
#include "base/threadsafety.h"
#include "platform/net/sock.h"
#include "platform/win/win.h"
#include "teacher/foundation/sharedvalue.h"

extern SharedText g_localIpStr;
extern std::atomic<int32_t> g_udpPort;
extern std::atomic<bool> g_isServerRunning;

// Notes the port the console's command server listens on and, when none is
// noted yet, its first local address: what the exam room's header shows,
// also when a saved port started the command server without the discovery.
void NoteListeningAddress(int port);
// Posts to the exam-room window (message 2025).
void PostToListWnd(int32_t cb, LPARAM lParam);
// Posts to the login window (message 2024).
void PostToMainWnd(int32_t cb, int port);
// A student of the entered exam: in the student map or among the exam's
// students in the database.
bool IsStudentOfEnteredExam(int32_t uid);

namespace classroom {

// The folder of the running network (CSocketServer::SetProgramDir), or the
// program's folder while none is set. CSocketServer clears it when it takes
// the network out of reach.
std::string ProgramFolder();
void SetProgramFolder(const std::string& dir);
// The folder of a session's received answer packages, under the program
// folder.
std::string SessionUploadFolder(const std::string& examId, const std::string& examNo);

// ---- sockets that a stop shuts down ----

// A socket slot that a server thread fills and a stop empties. The thread
// that waits on the socket closes the descriptor itself when it ends, so it
// is never closed under its feet.
class SharedSocket {
 public:
  int Get() const { return fd_.load(); }
  // Stops the thread that waits on the socket.
  void Stop() { net::Shutdown(fd_.exchange(net::kNoSocket)); }
  // Closes fd, clearing the slot when it still holds it.
  void Release(int fd) {
    int expected = fd;
    fd_.compare_exchange_strong(expected, net::kNoSocket);
    net::Close(fd);
  }
  // Puts a server thread's new socket where a stop can shut it down. False
  // when the owner is stopping already: the stop may have looked at the slot
  // before the socket was in it, so the socket is closed and the thread must
  // end.
  bool Publish(int fd, const std::atomic<bool>& stopping) {
    fd_ = fd;
    if (!stopping.load()) return true;
    Release(fd);
    return false;
  }
  int Exchange(int fd) { return fd_.exchange(fd); }
  bool CompareExchange(int& expected, int fd) { return fd_.compare_exchange_strong(expected, fd); }

 private:
  std::atomic<int> fd_{net::kNoSocket};
};

}  // namespace classroom
