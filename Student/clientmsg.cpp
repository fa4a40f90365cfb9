/*
 * Turns a report's number into the text of its enumerator through one switch, with no table or
 * shared state, so threads can call it at the same time.
 */
#include "Student/clientmsg.h"

// Takes a plain int32_t, so a number outside ClientMsgType is valid input too. Each string repeats
// its enumerator's spelling and has to be changed by hand along with it.
std::string GetMsgTypeName(int32_t type) {
  switch (type) {
    case Mt_UdpOk:
      return "Mt_UdpOk";
    case Mt_UdpErr:
      return "Mt_UdpErr";
    case Mt_UdpMultiIPs:
      return "Mt_UdpMultiIPs";
    case Mt_TcpOk:
      return "Mt_TcpOk";
    case Mt_TcpErr:
      return "Mt_TcpErr";
    case Mt_EditActive:
      return "Mt_EditActive";
    case Mt_CheckUpdate:
      return "Mt_CheckUpdate";
    case Mt_FinishUpdate:
      return "Mt_FinishUpdate";
    case Mt_Login:
      return "Mt_Login";
    case Mt_MultiLogin:
      return "Mt_MultiLogin";
    case Mt_FinishDownload:
      return "Mt_FinishDownload";
    case Mt_Reconn:
      return "Mt_Reconn";
    case Mt_UploadStart:
      return "Mt_UploadStart";
    case Mt_ReUploadOk:
      return "Mt_ReUploadOk";
    case Mt_ReUploadErr:
      return "Mt_ReUploadErr";
    case Mt_ErrorExam:
      return "Mt_ErrorExam";
    case Mt_ExamInfo:
      return "Mt_ExamInfo";
    case Mt_Exit:
      return "Mt_Exit";
    case Mt_ReLogin:
      return "Mt_ReLogin";
    case Mt_UpdateSeatNo:
      return "Mt_UpdateSeatNo";
    case Mt_LoginNoRespose:
      return "Mt_LoginNoRespose";
    case Mt_LoginWait:
      return "Mt_LoginWait";
    case Mt_DownloadFailed:
      return "Mt_DownloadFailed";
    case Mt_UpdateFailed:
      return "Mt_UpdateFailed";
    case Mt_TrainSession:
      return "Mt_TrainSession";
    default:
      // Reached by any number without a case above, declared in the enum or not; the number is
      // kept in the text, so 10 gives "MsgType Unknown type: 10".
      return "MsgType Unknown type: " + std::to_string(type);
  }
}
