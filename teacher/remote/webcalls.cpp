/*
 * Builds the console's web-service requests and sends them. A builder chains Add calls onto a
 * named WebCall using only its arguments and constants, so the order of the Add lines is the order
 * of the parameters. A sender fetches what the call needs from the global state, runs one builder
 * and hands the result to CCurlMulti, naming either a window message with a callback identifier
 * and a tag, or a caller's own CurlCallback. A WebCall with an empty name means that no request
 * exists for the input, and the sender has to catch it before sending.
 */
#include "teacher/remote/webcalls.h"

#include "platform/win/codepage.h"
#include "protocol/examstate.h"

#include "teacher/foundation/globalstate.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/foundation/settingsfiles.h"
#include "teacher/foundation/tool.h"

namespace WebCalls {

namespace {

// Writes a JSON array by putting a comma before each element but the first: 3 and 7 give "[3,7]",
// and an empty list gives "[]". Order and duplicates are kept as passed.
std::string JoinUids(const std::vector<int32_t>& uids) {
  std::string text;
  for (size_t i = 0; i < uids.size(); ++i) {
    if (i > 0) {
      text += ",";
    }
    text += std::to_string(uids[i]);
  }
  return "[" + text + "]";
}

WebCall Call(const char* name) {
  WebCall call;
  call.name = name;
  return call;
}

}  // namespace

// The JSON is put together without escaping, which holds only because the values are integers; a
// text field added here would need it. All four keys are present even when their lists are empty.
std::string ExamStateData(const ExamStateUids& uids) {
  return "{\"exam_uid\":" + JoinUids(uids.exam) + ",\"submit_uid\":" + JoinUids(uids.submit) +
         ",\"reback_uid\":" + JoinUids(uids.reback) + ",\"cancel_uid\":" + JoinUids(uids.cancel) + "}";
}

// ::ExamState: inside WebCalls the bare name is the builder below.
std::string ExamStateType(int state) {
  switch (ExamStateOf(state)) {
    case ::ExamState::kLoginAllowed:
      return "login";
    case ::ExamState::kStarted:
      return "start";
    case ::ExamState::kTrainingCollected:
      return "endtrain";
    case ::ExamState::kEnded:
      return "end";
    case ::ExamState::kCancelled:
      return "cancel";
    // kSubmitted lands here too, because ExamState builds its separate call before it asks for a
    // type word. The empty string is what ExamState turns into a nameless call.
    default:
      return "";
  }
}

// ---- builders ---------------------------------------------------------------------

// The web service knows passwords by the MD5 of their text in the console's
// code page (GBK), which is also how students' passwords arrive.
namespace {
// The conversion has to come before the hash, since MD5 works on bytes: a password with Chinese
// characters has other bytes in UTF-8 and would give another digest, while a plain ASCII one gives
// the same digest either way.
std::string PasswordDigest(const std::string& password) { return GetStringMD5(Utf8ToGbk(password)); }
}  // namespace

WebCall TeacherLogin(const std::string& schoolId, const std::string& userName, const std::string& password) {
  // Differs from the student call "loginUser" only in the case of one letter, so the spelling has
  // to stay exact.
  return Call("loginuser")
      .Add("client_key", kClientKey)
      .Add("school_id", schoolId)
      .Add("user_name", userName)
      .Add("password", PasswordDigest(password));
}

WebCall NewVersion(const std::string& versionTag, const std::string& pcInfo) {
  return Call("newVersion").Add("client_key", kClientKey).Add("client_version", versionTag).Add("pc_info", pcInfo);
}

WebCall ProvinceList() { return Call("getProvinceList"); }

WebCall CityList(const std::string& provinceId) { return Call("getCityList").Add("province_id", provinceId); }

WebCall BoroughList(const std::string& cityId) { return Call("getBoroughList").Add("city_id", cityId); }

WebCall SchoolList(const std::string& boroughId) { return Call("getSchoolList").Add("borough_id", boroughId); }

WebCall ExamList(int clientType, const std::string& schoolId, const std::string& pcInfo, const std::string& token,
                 const std::string& versionTag) {
  return Call("getExamList")
      .Add("client_type", std::to_string(clientType))
      .Add("school_id", schoolId)
      .Add("pc_info", pcInfo)
      .Add("_token", token)
      .Add("client_version", versionTag);
}

WebCall ExamContent(const std::string& examId, const std::string& schoolId, const std::string& token) {
  return Call("getExamContent").Add("exam_id", examId).Add("school_id", schoolId).Add("_token", token);
}

WebCall ExamState(int state, const std::string& examId, const std::string& examNo, const std::string& pcInfo,
                  const std::string& token, const std::string& versionTag, int clientType, const ExamStateUids& uids) {
  // Tested before the type lookup, which has no word for this state and would make the call
  // nameless. Only the exam id and token are used here: the uid lists passed in are ignored and
  // student_uid goes out empty.
  if (ExamStateOf(state) == ::ExamState::kSubmitted) {
    return Call("submitExam")
        .Add("exam_id", examId)
        .Add("_token", token)
        .Add("type", "submit")
        .Add("data", "{\"student_uid\":[]}");
  }
  const std::string type = ExamStateType(state);
  if (type.empty()) {
    // Nameless call: SendExamState recognises it by the empty name and sends nothing.
    return WebCall{};
  }
  return Call("noticeexam")
      .Add("type", type)
      .Add("exam_id", examId)
      .Add("exam_no", examNo)
      .Add("pc_info", pcInfo)
      .Add("_token", token)
      .Add("client_version", versionTag)
      .Add("client_type", std::to_string(clientType))
      .Add("data", ExamStateData(uids));
}

WebCall LogOut(const std::string& examId, const std::string& studentToken) {
  return Call("logOut").Add("exam_id", examId).Add("_token", studentToken);
}

WebCall UnlockExam(const std::string& examId, const std::string& token) {
  return Call("unlockexam").Add("exam_id", examId).Add("_token", token);
}

WebCall StatisticUse(int clientType, const std::string& token) {
  return Call("statisticuse").Add("client_type", std::to_string(clientType)).Add("_token", token);
}

// The message text carries both numbers, students first: 2 students with 5 packages read
// "上传阿里云失败人数：2，失败的答案包个数：5".
WebCall WarningEmail(const std::string& examId, const std::string& examNo, const std::string& token, int failStudents,
                     int failPackages) {
  return Call("warningemail")
      .Add("type", "unusual_oss")
      .Add("exam_id", examId)
      .Add("exam_no", examNo)
      .Add("_token", token)
      .Add("err_msg", "上传阿里云失败人数：" + std::to_string(failStudents) + "，失败的答案包个数：" +
                          std::to_string(failPackages));
}

WebCall StudentList(const std::string& examId, const std::string& uid, const std::string& token) {
  return Call("getStudentList").Add("exam_id", examId).Add("uid", uid).Add("_token", token);
}

WebCall StudentLogin(const std::string& schoolId, const std::string& examId, const std::string& userName,
                     const std::string& password, bool review) {
  WebCall call = Call("loginUser")
                     .Add("school_id", schoolId)
                     .Add("exam_id", examId)
                     .Add("user_name", userName)
                     .Add("password", PasswordDigest(password));
  // The parameter is left out altogether when this is no review; "false" is never sent. Add
  // changes the call in place, so its result can be dropped here.
  if (review) {
    call.Add("is_refer", "true");
  }
  return call;
}

// Sends the name as "uname", where StudentLogin sends "user_name"; the two parameter lists are
// otherwise alike, but not interchangeable.
WebCall StudentConfirm(const std::string& schoolId, const std::string& examId, const std::string& uname,
                       const std::string& password, bool review) {
  WebCall call = Call("Loginuserconfirm")
                     .Add("school_id", schoolId)
                     .Add("exam_id", examId)
                     .Add("uname", uname)
                     .Add("password", PasswordDigest(password));
  if (review) {
    call.Add("is_refer", "true");
  }
  return call;
}

// ---- senders --------------------------------------------------------------------
// Each sender reads the exam and the teacher once, as snapshots, so that one
// call never mixes two exams or two sign-ins.

void SendTeacherLogin(HWND loginWnd, const std::string& userName, const std::string& password) {
  CCurlMulti::asyncCallMsg(TeacherLogin(g_schoolIdStr.Get(), userName, password), loginWnd, WM_MAINWND_CB, LoginCb, 0);
}

void SendNewVersion(HWND loginWnd) {
  CCurlMulti::asyncCallMsg(NewVersion(kDefaultVersionTag, g_pcInfoStr.Get()), loginWnd, WM_MAINWND_CB, CheckUpdateCb,
                           0);
}

void SendProvinceList(HWND placeWnd) {
  CCurlMulti::asyncCallMsg(ProvinceList(), placeWnd, WM_PLACEWND_CB, ProvinceCb, 0);
}

void SendCityList(HWND placeWnd, const std::string& provinceId) {
  CCurlMulti::asyncCallMsg(CityList(provinceId), placeWnd, WM_PLACEWND_CB, CityCb, 0);
}

void SendBoroughList(HWND placeWnd, const std::string& cityId) {
  CCurlMulti::asyncCallMsg(BoroughList(cityId), placeWnd, WM_PLACEWND_CB, BoroughCb, 0);
}

void SendSchoolList(HWND placeWnd, const std::string& boroughId) {
  CCurlMulti::asyncCallMsg(SchoolList(boroughId), placeWnd, WM_PLACEWND_CB, SchoolCb, 0);
}

// The exam type goes out as client_type. It comes from its own global, while school, token and PC
// information come from one snapshot and so belong to the same sign-in.
void SendExamList(HWND listWnd) {
  const int32_t examType = g_examType.load();
  const SignedInTeacher teacher = SharedTeacher().Snapshot();
  CCurlMulti::asyncCallMsg(ExamList(examType, teacher.schoolId, teacher.pcInfo, teacher.token, kDefaultVersionTag),
                           listWnd, WM_LISTWND_CB, ExamListCb, 0);
}

void SendExamContent(HWND listWnd) {
  const SignedInTeacher teacher = SharedTeacher().Snapshot();
  CCurlMulti::asyncCallMsg(ExamContent(g_examIdStr.Get(), teacher.schoolId, teacher.token), listWnd, WM_LISTWND_CB,
                           ExamContentCb, 0);
}

// Replies arrive with the same message and callback identifier as those of SendExamContent, which
// uses tag 0, so only a nonzero tag tells the two apart.
void SendExamContentOf(HWND listWnd, const std::string& examId, int tag) {
  const SignedInTeacher teacher = SharedTeacher().Snapshot();
  CCurlMulti::asyncCallMsg(ExamContent(examId, teacher.schoolId, teacher.token), listWnd, WM_LISTWND_CB, ExamContentCb,
                           tag);
}

// Exam id, number and type come from one snapshot, so a change of exam meanwhile cannot mix them.
// State 4, for example, goes out as noticeexam with type "endtrain", and its reply comes back with
// tag 4. True means that the call was handed over, not that the service accepted it.
bool SendExamState(HWND listWnd, int state, const ExamStateUids& uids) {
  const OpenExam exam = SharedExam().Snapshot();
  const SignedInTeacher teacher = SharedTeacher().Snapshot();
  WebCall call = ExamState(state, exam.examId, exam.examNo, teacher.pcInfo, teacher.token, kDefaultVersionTag,
                           exam.examType, uids);
  if (call.name.empty()) {
    return false;
  }
  CCurlMulti::asyncCallMsg(call, listWnd, WM_LISTWND_CB, ExamStatusCb, state);
  return true;
}

// Window, message and callback identifier are all 0, so no receiver is named for the reply. The
// token is the student's, while the exam is the open one.
void SendLogOut(const std::string& studentToken) {
  CCurlMulti::asyncCallMsg(LogOut(g_examIdStr.Get(), studentToken), 0, 0, 0, 0);
}

void SendUnlockExam() {
  const std::string examId = g_examIdStr.Get();
  CCurlMulti::asyncCallMsg(UnlockExam(examId, g_tokenStr.Get()), 0, 0, UnlockExamCb, 0);
}

void SendStatisticUse() {
  const int32_t examType = g_examType.load();
  CCurlMulti::asyncCallMsg(StatisticUse(examType, g_tokenStr.Get()), 0, 0, StatisticuseCb, 0);
}

bool SendWarningEmail(int failStudents, int failPackages) {
  // Only the package count decides: 2 students with 0 packages send nothing, and a negative count
  // is treated like 0.
  if (failPackages <= 0) {
    return false;
  }
  const OpenExam exam = SharedExam().Snapshot();
  CCurlMulti::asyncCallMsg(WarningEmail(exam.examId, exam.examNo, g_tokenStr.Get(), failStudents, failPackages), 0, 0,
                           UploadOssErrCb, 0);
  return true;
}

// The uid sent is the signed-in teacher's, taken from the same snapshot as the token, not that of
// a student.
void SendStudentList(HWND consultWnd, const std::string& examId) {
  const std::string exam = examId.empty() ? g_examIdStr.Get() : examId;
  const SignedInTeacher teacher = SharedTeacher().Snapshot();
  CCurlMulti::asyncCallMsg(StudentList(exam, teacher.uid, teacher.token), consultWnd, WM_CONSULTWND_CB,
                           UpdateStudentListCb, 0);
}

// The exam is the open one even for a review; the review flag only adds is_refer. The reply goes
// to cb rather than to a window, and cbData is passed along with it.
void SendStudentLogin(const std::string& userName, const std::string& password, bool review, CurlCallback cb,
                      intptr_t cbData) {
  const std::string examId = g_examIdStr.Get();
  CCurlMulti::asyncCallCb(StudentLogin(g_schoolIdStr.Get(), examId, userName, password, review), std::move(cb), cbData);
}

void SendStudentConfirm(const std::string& uname, const std::string& password, bool review, CurlCallback cb,
                        intptr_t cbData) {
  const std::string examId = g_examIdStr.Get();
  CCurlMulti::asyncCallCb(StudentConfirm(g_schoolIdStr.Get(), examId, uname, password, review), std::move(cb), cbData);
}

}  // namespace WebCalls
