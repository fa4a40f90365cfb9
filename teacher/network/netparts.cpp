/*
 * Holds the address, port and program folder that the classroom network shares, passes its events
 * to two windows, and decides whether a uid belongs to the entered exam. The window helpers use
 * PostMessage, so a calling thread does not wait for the window to handle the event. The
 * membership check tries the student map first and the database after it.
 */
#include "teacher/network/netparts.h"

#include "teacher/database/database.h"
#include "teacher/network/examroomstate.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/foundation/tool.h"

SharedText g_localIpStr;
std::atomic<int32_t> g_udpPort{0};
std::atomic<bool> g_isServerRunning{true};

void NoteListeningAddress(int port) {
  g_udpPort = port;
  // The port is replaced on every call, but an address already noted is kept.
  if (!g_localIpStr.Get().empty()) return;
  for (const std::string& ip : GetLocalIps()) {
    if (ip.empty()) continue;
    g_localIpStr = ip;
    return;
  }
}

void PostToListWnd(int32_t cb, LPARAM lParam) { PostMessage(g_hListWnd.load(), WM_LISTWND_CB, cb, lParam); }

void PostToMainWnd(int32_t cb, int port) { PostMessage(g_hMainWnd.load(), WM_MAINWND_CB, cb, port); }

bool IsStudentOfEnteredExam(int32_t uid) {
  if (stuMap.Has(uid)) return true;
  std::string examId = g_examIdStr.Get();
  if (examId.empty()) return false;
  CDatabase* db = CDatabase::GetInstance();
  if (!db->IsOpen()) return false;
  // A list that cannot be read admits nobody; the package is sent again.
  if (g_isConsultMode.load() == 1) {
    auto row = TryRead("uploader check of the review list",
                       [&] { return db->ReadConsultStudentRecord(examId, std::to_string(uid)); });
    // An empty row means the read failed; uid 0 means the list has no such student.
    return row && row->uid != 0;
  }
  auto row =
      TryRead("uploader check of the exam list", [&] { return db->ReadStudentRecord(examId, std::to_string(uid)); });
  return row && !row->uidStr.empty();
}

namespace classroom {

namespace {

// Built on first use, so it is ready even for a caller that runs during static initialization.
SharedText& ProgramFolderSlot() {
  static SharedText folder;
  return folder;
}

}  // namespace

std::string ProgramFolder() {
  std::string dir = ProgramFolderSlot().Get();
  return dir.empty() ? GetExeDir() : dir;
}

void SetProgramFolder(const std::string& dir) { ProgramFolderSlot() = dir; }

std::string SessionUploadFolder(const std::string& examId, const std::string& examNo) {
  return ProgramFolder() + "/upload/" + examId + "/" + examNo;
}

}  // namespace classroom
