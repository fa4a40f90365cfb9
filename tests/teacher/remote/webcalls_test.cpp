#include <gtest/gtest.h>

#include <map>
#include <string>

#include "teacher/foundation/globalstate.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/remote/webcalls.h"
#include "tests/teacher/remote/support/client.h"
#include "tests/teacher/remote/support/web_server.h"

namespace {

const std::string kMd5Of123456 = "e10adc3949ba59abbe56e057f20f883e";
const std::string kStateData5 =  // {"exam_uid":[101,102,103],"submit_uid":[101],"reback_uid":[102],"cancel_uid":[]}
    "%7B%22exam_uid%22:%5B101%2C102%2C103%5D%2C%22submit_uid%22:%5B101%5D%2C%22reback_uid%22:%5B102%5D%2C"
    "%22cancel_uid%22:%5B%5D%7D";
const std::string kWarning =  // 上传阿里云失败人数：2，失败的答案包个数：3
    "%E4%B8%8A%E4%BC%A0%E9%98%BF%E9%87%8C%E4%BA%91%E5%A4%B1%E8%B4%A5%E4%BA%BA%E6%95%B0%EF%BC%9A2%EF%BC%8C%E5%A4%B1"
    "%E8%B4%A5%E7%9A%84%E7%AD%94%E6%A1%88%E5%8C%85%E4%B8%AA%E6%95%B0%EF%BC%9A3";

WebCalls::ExamStateUids Uids() {
  WebCalls::ExamStateUids uids;
  uids.exam = {101, 102, 103};
  uids.submit = {101};
  uids.reback = {102};
  return uids;
}

// The query after "&_call=" of every call, written out from the catalogue.
TEST(WebCallText, EveryCallOfTheCatalogue) {
  using namespace WebCalls;
  const std::pair<WebCall, std::string> cases[] = {
      {TeacherLogin("1001", "张三&x=1", "123456"),
       "loginuser&client_key=lmv_pcclient_charge&school_id=1001&user_name=%E5%BC%A0%E4%B8%89%26x%3D1&password=" +
           kMd5Of123456},
      {NewVersion("Zuvuva_v3.2.5", "pc+info 1"),
       "newVersion&client_key=lmv_pcclient_charge&client_version=Zuvuva_v3.2.5&pc_info=pc%2Binfo+1"},
      {ProvinceList(), "getProvinceList"},
      {CityList("11"), "getCityList&province_id=11"},
      {BoroughList("1101"), "getBoroughList&city_id=1101"},
      {SchoolList("110108"), "getSchoolList&borough_id=110108"},
      {ExamList(3, "1001", "AA-BB", "tk", "Zuvuva_v3.2.5"),
       "getExamList&client_type=3&school_id=1001&pc_info=AA-BB&_token=tk&client_version=Zuvuva_v3.2.5"},
      {ExamList(2, "", "", "", "V"), "getExamList&client_type=2&school_id=&pc_info=&_token=&client_version=V"},
      {ExamContent("9001", "1001", "tk"), "getExamContent&exam_id=9001&school_id=1001&_token=tk"},
      {ExamState(5, "9001", "E1", "pc", "tk", "V", 2, Uids()),
       "noticeexam&type=end&exam_id=9001&exam_no=E1&pc_info=pc&_token=tk&client_version=V&client_type=2&data=" +
           kStateData5},
      {ExamState(2, "9001", "E1", "pc", "tk", "V", 3, ExamStateUids{}),
       "noticeexam&type=login&exam_id=9001&exam_no=E1&pc_info=pc&_token=tk&client_version=V&client_type=3&data="
       "%7B%22exam_uid%22:%5B%5D%2C%22submit_uid%22:%5B%5D%2C%22reback_uid%22:%5B%5D%2C%22cancel_uid%22:%5B%5D%7D"},
      {ExamState(7, "9001", "E1", "pc", "tk", "V", 2, Uids()),
       "submitExam&exam_id=9001&_token=tk&type=submit&data=%7B%22student_uid%22:%5B%5D%7D"},
      {LogOut("9001", "st7001token"), "logOut&exam_id=9001&_token=st7001token"},
      {UnlockExam("9001", "tk"), "unlockexam&exam_id=9001&_token=tk"},
      {StatisticUse(2, "tk"), "statisticuse&client_type=2&_token=tk"},
      {WarningEmail("9001", "E1", "tk", 2, 3),
       "warningemail&type=unusual_oss&exam_id=9001&exam_no=E1&_token=tk&err_msg=" + kWarning},
      {StudentList("9001", "5001", "tk"), "getStudentList&exam_id=9001&uid=5001&_token=tk"},
      {StudentLogin("1001", "9001", "s7001", "123456", false),
       "loginUser&school_id=1001&exam_id=9001&user_name=s7001&password=" + kMd5Of123456},
      {StudentLogin("1001", "9001", "a=b", "123456", true),
       "loginUser&school_id=1001&exam_id=9001&user_name=a%3Db&password=" + kMd5Of123456 + "&is_refer=true"},
      {StudentConfirm("1001", "9001", "twin01", "123456", true),
       "Loginuserconfirm&school_id=1001&exam_id=9001&uname=twin01&password=" + kMd5Of123456 + "&is_refer=true"},
      // A password is hashed as GBK text ("密码1" here), as the web service knows it.
      {StudentConfirm("1001", "9001", "twin01", "密码1", false),
       "Loginuserconfirm&school_id=1001&exam_id=9001&uname=twin01&password=4377af4706557b8b10ba9f5ebdfbdcaf"},
  };
  for (const auto& [call, text] : cases) {
    EXPECT_EQ(call.EncodedText(), text) << call.name;
  }
}

TEST(WebCallText, StateWordsAndStatesWithoutACall) {
  const std::pair<int, std::string> words[] = {{2, "login"},  {3, "start"}, {4, "endtrain"}, {5, "end"},
                                               {6, "cancel"}, {7, ""},      {1, ""},         {8, ""}};
  for (const auto& [state, word] : words) {
    EXPECT_EQ(WebCalls::ExamStateType(state), word) << state;
  }
  for (int state : {0, 1, 8}) {
    EXPECT_TRUE(WebCalls::ExamState(state, "1", "2", "", "", "", 2, {}).name.empty()) << state;
  }
}

// The senders fill the values from the global state, and each reply goes
// where the catalogue says, with the right message, type and tag.
TEST(WebCallSend, SendersReachTheServiceAndRepliesTheirWindows) {
  WebServer server;
  ClientRun client({{"web_scheme", "http"}, {"web_host", server.host()}});
  g_schoolIdStr = "1001";
  g_tokenStr = "tk5001";
  g_uidStr = "5001";
  g_pcInfoStr = "00-11-22-33-44-55";
  g_examIdStr = "9001";
  g_examNoStr = "E1";
  g_examType = 3;

  TestWindow window;
  CallbackSink sink;
  const HWND w = window.hwnd();
  WebCalls::SendTeacherLogin(w, "teacher1", "123456");
  WebCalls::SendNewVersion(w);
  WebCalls::SendProvinceList(w);
  WebCalls::SendCityList(w, "11");
  WebCalls::SendBoroughList(w, "1101");
  WebCalls::SendSchoolList(w, "110108");
  WebCalls::SendExamList(w);
  WebCalls::SendExamContent(w);
  EXPECT_TRUE(WebCalls::SendExamState(w, 5, Uids()));
  EXPECT_FALSE(WebCalls::SendExamState(w, 9, Uids()));
  WebCalls::SendStudentList(w, "");
  WebCalls::SendLogOut("st7001token");
  WebCalls::SendUnlockExam();
  WebCalls::SendStatisticUse();
  EXPECT_FALSE(WebCalls::SendWarningEmail(1, 0));  // nothing given up: not sent
  EXPECT_TRUE(WebCalls::SendWarningEmail(2, 3));
  WebCalls::SendStudentLogin("s7001", "123456", false, sink.Callback(), 7001);
  WebCalls::SendStudentConfirm("twin01", "123456", true, sink.Callback(), 7101);

  ASSERT_TRUE(window.WaitFor(10));
  ASSERT_TRUE(sink.WaitFor(2));
  ASSERT_TRUE(server.WaitForRequests(16));

  const std::string common = "/dorozi/api/common?_version=1.4&_call=";
  const std::map<std::string, std::string> expected = {
      {"loginuser",
       "loginuser&client_key=lmv_pcclient_charge&school_id=1001&user_name=teacher1&password=" + kMd5Of123456},
      {"newVersion",
       "newVersion&client_key=lmv_pcclient_charge&client_version=Zuvuva_v3.2.5&pc_info=00-11-22-33-44-55"},
      {"getProvinceList", "getProvinceList"},
      {"getCityList", "getCityList&province_id=11"},
      {"getBoroughList", "getBoroughList&city_id=1101"},
      {"getSchoolList", "getSchoolList&borough_id=110108"},
      {"getExamList",
       "getExamList&client_type=3&school_id=1001&pc_info=00-11-22-33-44-55&_token=tk5001&client_version=Zuvuva_v3.2.5"},
      {"getExamContent", "getExamContent&exam_id=9001&school_id=1001&_token=tk5001"},
      {"noticeexam",
       "noticeexam&type=end&exam_id=9001&exam_no=E1&pc_info=00-11-22-33-44-55&_token=tk5001"
       "&client_version=Zuvuva_v3.2.5&client_type=3&data=" +
           kStateData5},
      {"getStudentList", "getStudentList&exam_id=9001&uid=5001&_token=tk5001"},
      {"logOut", "logOut&exam_id=9001&_token=st7001token"},
      {"unlockexam", "unlockexam&exam_id=9001&_token=tk5001"},
      {"statisticuse", "statisticuse&client_type=3&_token=tk5001"},
      {"warningemail", "warningemail&type=unusual_oss&exam_id=9001&exam_no=E1&_token=tk5001&err_msg=" + kWarning},
      {"loginUser", "loginUser&school_id=1001&exam_id=9001&user_name=s7001&password=" + kMd5Of123456},
      {"Loginuserconfirm",
       "Loginuserconfirm&school_id=1001&exam_id=9001&uname=twin01&password=" + kMd5Of123456 + "&is_refer=true"},
  };
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), expected.size());
  for (const auto& req : seen) {
    const std::string call = req.params.find("_call")->second;
    ASSERT_EQ(expected.count(call), 1u) << call;
    EXPECT_EQ(req.target, common + expected.at(call)) << call;
  }

  struct Reply {
    UINT msg;
    WPARAM type;
    int tag;
  };
  const std::map<std::string, Reply> replies = {
      {"loginuser", {2024, LoginCb, 0}},          {"newVersion", {2024, CheckUpdateCb, 0}},
      {"getProvinceList", {2033, ProvinceCb, 0}}, {"getCityList", {2033, CityCb, 0}},
      {"getBoroughList", {2033, BoroughCb, 0}},   {"getSchoolList", {2033, SchoolCb, 0}},
      {"getExamList", {2025, ExamListCb, 0}},     {"getExamContent", {2025, ExamContentCb, 0}},
      {"noticeexam", {2025, ExamStatusCb, 5}},    {"getStudentList", {2029, UpdateStudentListCb, 0}},
  };
  // The default answer names the call, so each reply can be matched to it.
  ASSERT_EQ(window.got().size(), replies.size());
  for (const auto& got : window.got()) {
    ASSERT_NE(got.record, nullptr);
    const std::string body = got.record->response;
    const size_t at = body.find("\"call\":\"");
    ASSERT_NE(at, std::string::npos) << body;
    const std::string call = body.substr(at + 8, body.find('"', at + 8) - at - 8);
    ASSERT_EQ(replies.count(call), 1u) << call;
    EXPECT_EQ(got.msg, replies.at(call).msg) << call;
    EXPECT_EQ(got.wParam, replies.at(call).type) << call;
    EXPECT_EQ(got.record->tag, replies.at(call).tag) << call;
  }
  std::map<intptr_t, std::string> callbacks;
  for (auto& record : sink.records()) callbacks[record->cbData] = record->response;
  EXPECT_NE(callbacks[7001].find("loginUser"), std::string::npos);
  EXPECT_NE(callbacks[7101].find("Loginuserconfirm"), std::string::npos);
}

}  // namespace
