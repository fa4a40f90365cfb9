// The catalogue of the console's calls to the web service: for each call its
// name and parameters in order (the builders, pure), and where its reply goes
// (the senders, which read the global state and hand the call to CCurlMulti).
// Values are encoded one by one (see WebCall), so a typed name holding "&" or
// "=" stays one value. A parameter with an empty value is still sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/curlmulti.h"
#include "platform/win/win.h"

namespace WebCalls {

constexpr const char* kClientKey = "lmv_pcclient_charge";

// The four uid lists of an exam-state change.
struct ExamStateUids {
  std::vector<int32_t> exam;    // students of the session
  std::vector<int32_t> submit;  // students who submitted
  std::vector<int32_t> reback;  // handling result 1: re-exam
  std::vector<int32_t> cancel;  // handling result 2: qualification cancelled
};

// {"exam_uid":[..],"submit_uid":[..],"reback_uid":[..],"cancel_uid":[..]}
std::string ExamStateData(const ExamStateUids& uids);
// The type word of a state (2 "login", 3 "start", 4 "endtrain", 5 "end",
// 6 "cancel"); "" for any other state.
std::string ExamStateType(int state);

// ---- builders ----
WebCall TeacherLogin(const std::string& schoolId, const std::string& userName, const std::string& password);
WebCall NewVersion(const std::string& versionTag, const std::string& pcInfo);
WebCall ProvinceList();
WebCall CityList(const std::string& provinceId);
WebCall BoroughList(const std::string& cityId);
WebCall SchoolList(const std::string& boroughId);
WebCall ExamList(int clientType, const std::string& schoolId, const std::string& pcInfo, const std::string& token,
                 const std::string& versionTag);
WebCall ExamContent(const std::string& examId, const std::string& schoolId, const std::string& token);
// noticeexam for states 2 to 6, submitExam for state 7; an empty name for
// any other state.
WebCall ExamState(int state, const std::string& examId, const std::string& examNo, const std::string& pcInfo,
                  const std::string& token, const std::string& versionTag, int clientType, const ExamStateUids& uids);
WebCall LogOut(const std::string& examId, const std::string& studentToken);
WebCall UnlockExam(const std::string& examId, const std::string& token);
WebCall StatisticUse(int clientType, const std::string& token);
WebCall WarningEmail(const std::string& examId, const std::string& examNo, const std::string& token, int failStudents,
                     int failPackages);
WebCall StudentList(const std::string& examId, const std::string& uid, const std::string& token);
// password: the typed password; the call carries its MD5.
WebCall StudentLogin(const std::string& schoolId, const std::string& examId, const std::string& userName,
                     const std::string& password, bool review);
WebCall StudentConfirm(const std::string& schoolId, const std::string& examId, const std::string& uname,
                       const std::string& password, bool review);

// ---- senders: the global state fills the values, the reply goes where the
// catalogue says (hWnd is the receiving window) ----
void SendTeacherLogin(HWND loginWnd, const std::string& userName, const std::string& password);
void SendNewVersion(HWND loginWnd);
void SendProvinceList(HWND placeWnd);
void SendCityList(HWND placeWnd, const std::string& provinceId);
void SendBoroughList(HWND placeWnd, const std::string& cityId);
void SendSchoolList(HWND placeWnd, const std::string& boroughId);
void SendExamList(HWND listWnd);
void SendExamContent(HWND listWnd);
// The content of an exam other than the open one; tag comes back with the reply.
void SendExamContentOf(HWND listWnd, const std::string& examId, int tag);
// The reply carries the state in its tag. False for a state without a call.
bool SendExamState(HWND listWnd, int state, const ExamStateUids& uids);
void SendLogOut(const std::string& studentToken);
void SendUnlockExam();
void SendStatisticUse();
// Sent only when failPackages is above 0; true when sent.
bool SendWarningEmail(int failStudents, int failPackages);
// examId: the exam of the review ("" for the open exam).
void SendStudentList(HWND consultWnd, const std::string& examId);
void SendStudentLogin(const std::string& userName, const std::string& password, bool review, CurlCallback cb,
                      intptr_t cbData);
void SendStudentConfirm(const std::string& uname, const std::string& password, bool review, CurlCallback cb,
                        intptr_t cbData);

}  // namespace WebCalls
