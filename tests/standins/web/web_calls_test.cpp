// The web calls of the web stand-in, driven over HTTPS as the clients make them.
#include <gtest/gtest.h>
#include <zip.h>

#include <set>

#include "standins/common/digest.h"
#include "tests/standins/web/client.h"

namespace standin_test {
namespace {

class StandinWebCallsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    standin_ = new WebStandin;
    ASSERT_TRUE(standin_->Start({}));
  }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
  }
  static rapidjson::Document CallJson(const std::string& text) {
    Reply r = Call(standin_->https_url(), text);
    EXPECT_TRUE(r.ok) << text;
    EXPECT_EQ(r.status, 200) << text;
    return Parse(r.body);
  }
  static std::string Tok() { return std::string("&_token=") + kTeacherToken; }
  static WebStandin* standin_;
};
WebStandin* StandinWebCallsTest::standin_ = nullptr;

TEST_F(StandinWebCallsTest, StartPrintsBothListenersAndTheHttpsOneChecksAgainstTheTestCa) {
  EXPECT_EQ(standin_->https_url().rfind("https://127.0.0.1:", 0), 0u);
  EXPECT_EQ(standin_->http_url().rfind("http://127.0.0.1:", 0), 0u);
  // A client that trusts only the system's CAs refuses the test certificate.
  httplib::Client strict(standin_->https_url());
  strict.enable_server_certificate_verification(true);
  strict.set_ca_cert_path("/nonexistent.pem");
  EXPECT_FALSE(strict.Get("/dorozi/api/common?_version=1.4&_call=getProvinceList"));
  EXPECT_EQ(Call(standin_->http_url(), "getProvinceList").status, 200);
}

TEST_F(StandinWebCallsTest, BadCommandLineExitsWithUsage) {
  EXPECT_EQ(RunProgram({WEB_STANDIN_PATH}), 2);
  EXPECT_EQ(RunProgram({WEB_STANDIN_PATH, "--data", "/tmp/x", "--http", "--fault", "explode"}), 2);
  EXPECT_EQ(RunProgram({WEB_STANDIN_PATH, "--data", "/tmp/x"}), 2);  // no listener
}

struct LoginCase {
  const char* school;
  const char* name;
  const char* password_md5;
  bool login;
  const char* error_mess;  // when not logged in and no list
  int list_size;           // accounts offered
};

TEST_F(StandinWebCallsTest, TeacherLoginAcceptsTheSeededAccountAndRefusesOthers) {
  const std::string good = kPasswordMd5;
  const LoginCase cases[] = {
      {"1001", "teacher1", kPasswordMd5, true, "", 0},
      {"1001", "teacher1", "e10adc3949ba59abbe56e057f20f883f", false, "用户名或者密码错误", 0},
      {"1001", "teacher1", "123456", false, "用户名或者密码错误", 0},  // clear text is not MD5
      {"1001", "nobody", kPasswordMd5, false, "用户名或者密码错误", 0},
      {"9999", "teacher1", kPasswordMd5, false, "学校不存在", 0},
      {"1001", "dupteacher", kPasswordMd5, false, "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.school) + "/" + c.name + "/" + c.password_md5);
    auto doc = CallJson(std::string("loginuser&client_key=lmv_pcclient_charge&school_id=") + c.school +
                        "&user_name=" + c.name + "&password=" + c.password_md5);
    ASSERT_TRUE(doc.IsObject());
    ASSERT_TRUE(doc["status"].IsInt());
    EXPECT_EQ(doc["status"].GetInt(), 0);
    const auto& data = doc["data"];
    ASSERT_TRUE(data.IsObject());
    EXPECT_EQ(data["login"].GetBool(), c.login);
    if (c.list_size > 0) {
      ASSERT_TRUE(data["user_list"].IsArray());
      EXPECT_EQ(data["user_list"].Size(), static_cast<unsigned>(c.list_size));
      for (const auto& u : data["user_list"].GetArray()) {
        EXPECT_TRUE(u["uid"].IsInt());
        EXPECT_TRUE(u["uname"].IsString());
        EXPECT_TRUE(u["real_name"].IsString());
        EXPECT_TRUE(u.HasMember("class_name"));
      }
    } else if (!c.login) {
      EXPECT_STREQ(data["error_mess"].GetString(), c.error_mess);
    }
  }
}

TEST_F(StandinWebCallsTest, TeacherLoginReplyCarriesUserAndPlace) {
  auto doc = CallJson(std::string("loginuser&client_key=lmv_pcclient_charge&school_id=1001"
                                  "&user_name=teacher1&password=") +
                      kPasswordMd5);
  const auto& info = doc["data"]["user_info"];
  EXPECT_EQ(info["uid"].GetInt(), 5001);
  EXPECT_STREQ(info["real_name"].GetString(), "王老师");
  EXPECT_STREQ(info["token"].GetString(), kTeacherToken);
  // The avatar address is served by the file server.
  std::string avatar = info["avatar"].GetString();
  ASSERT_EQ(avatar.rfind(standin_->https_url(), 0), 0u);
  Reply picture = Get(standin_->https_url(), avatar.substr(standin_->https_url().size()));
  EXPECT_EQ(picture.status, 200);
  EXPECT_EQ(picture.body.substr(1, 3), "PNG");
  const auto& place = doc["data"]["place_info"];
  for (const char* n : {"type", "section_id", "province_id", "city_id", "borough_id"}) {
    EXPECT_TRUE(place[n].IsInt()) << n;
  }
  EXPECT_STREQ(place["borough_name"].GetString(), "海淀区");
  // A wrong client key is a failed call, not a refused login.
  auto refused = CallJson(std::string("loginuser&client_key=other&school_id=1001"
                                      "&user_name=teacher1&password=") +
                          kPasswordMd5);
  EXPECT_EQ(refused["status"].GetInt(), 1);
}

TEST_F(StandinWebCallsTest, PlaceListsLeadFromProvinceToSchool) {
  auto provinces = CallJson("getProvinceList");
  ASSERT_TRUE(provinces["data"].IsArray());
  ASSERT_GE(provinces["data"].Size(), 2u);
  EXPECT_STREQ(provinces["data"][0]["key"].GetString(), "B");
  EXPECT_STREQ(provinces["data"][0]["id"].GetString(), "11");
  auto cities = CallJson("getCityList&province_id=11");
  EXPECT_STREQ(cities["data"][0]["id"].GetString(), "1101");
  auto boroughs = CallJson("getBoroughList&city_id=1101");
  EXPECT_STREQ(boroughs["data"][0]["id"].GetString(), "110108");
  auto schools = CallJson("getSchoolList&borough_id=110108");
  ASSERT_EQ(schools["data"].Size(), 1u);
  EXPECT_STREQ(schools["data"][0]["name"].GetString(), "海淀实验中学");
  EXPECT_FALSE(schools["data"][0].HasMember("key"));
  // A borough without schools gives an empty list, still a success.
  auto none = CallJson("getSchoolList&borough_id=310104");
  EXPECT_EQ(none["status"].GetInt(), 0);
  EXPECT_EQ(none["data"].Size(), 0u);
}

TEST_F(StandinWebCallsTest, ExamListIsFilteredByClientTypeAndNeedsTheTeacherToken) {
  auto ids = [&](const char* client_type) {
    auto doc = CallJson(std::string("getExamList&client_type=") + client_type +
                        "&school_id=1001&pc_info=aa-bb&client_version=Zuvuva_v3.2.5" + Tok());
    std::set<int> out;
    for (const auto& e : doc["data"].GetArray()) out.insert(e["id"].GetInt());
    return out;
  };
  EXPECT_EQ(ids("2"), (std::set<int>{9001, 9003, 9004, 9005}));
  EXPECT_EQ(ids("3"), (std::set<int>{9002}));
  auto refused = CallJson("getExamList&client_type=2&school_id=1001&_token=stale");
  EXPECT_EQ(refused["status"].GetInt(), 1);
  EXPECT_STREQ(refused["data"]["error_mess"].GetString(), "登录已过期，请重新登录");
}

TEST_F(StandinWebCallsTest, ExamListEntriesCarryTheMembersTheConsoleReads) {
  auto doc = CallJson("getExamList&client_type=2&school_id=1001" + Tok());
  for (const auto& e : doc["data"].GetArray()) {
    SCOPED_TRACE(e["id"].GetInt());
    for (const char* n :
         {"id", "uid", "create_time", "paper_id", "title", "start_time", "end_time", "score", "_paper_name", "duration",
          "_finish_num", "_total_num", "_target", "_school_name", "_class_num", "mode_type", "paper_info"}) {
      EXPECT_TRUE(e.HasMember(n)) << n;
    }
    EXPECT_LT(e["start_time"].GetInt64(), e["end_time"].GetInt64());
    EXPECT_EQ(e["_target"].Size(), static_cast<unsigned>(e["_class_num"].GetInt()));
    if (std::string(e["mode_type"].GetString()) == "41") {
      ASSERT_TRUE(e["_time_info"].IsArray());
      EXPECT_EQ(e["_time_info"][0]["paper_info"].Size(), 2u);
    } else {
      EXPECT_FALSE(e.HasMember("_time_info"));
    }
  }
}

std::set<std::string> ZipEntries(const std::string& path) {
  std::set<std::string> names;
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!z) return names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) names.insert(zip_get_name(z, i, 0));
  zip_close(z);
  return names;
}

TEST_F(StandinWebCallsTest, ExamContentNamesAPackageWhoseMd5Matches) {
  auto doc = CallJson("getExamContent&exam_id=9003&school_id=1001" + Tok());
  ASSERT_EQ(doc["status"].GetInt(), 0);
  const auto& d = doc["data"];
  std::string res = d["res_path"].GetString();
  ASSERT_EQ(res.rfind(standin_->https_url(), 0), 0u);
  Reply package = Get(standin_->https_url(), res.substr(standin_->https_url().size()));
  ASSERT_EQ(package.status, 200);
  EXPECT_EQ(standin::Md5Hex(package.body), d["res_md5"].GetString());
  TempDir tmp;
  std::string zip_path = tmp.path() + "/9003.zip";
  FILE* f = fopen(zip_path.c_str(), "wb");
  fwrite(package.body.data(), 1, package.body.size(), f);
  fclose(f);
  auto names = ZipEntries(zip_path);
  for (const char* n :
       {"index.html", "train.html", "audio/prompt.wav", "9003_8803/index.html", "9003_8804/train.html"}) {
    EXPECT_TRUE(names.count(n)) << n;
  }
  EXPECT_EQ(d["paper_info"].Size(), 2u);
  EXPECT_EQ(d["student_list"].Size(), 8u);
  EXPECT_STREQ(d["bucket_name"].GetString(), "vudaze-answers");
  EXPECT_EQ(std::string(d["upload_path"].GetString()), "/answer/9003");
  EXPECT_EQ(d["endpoint"].GetString(), standin_->https_url());
  for (const char* n : {"type", "key_id", "key_secret", "total_num", "mode_type"}) {
    EXPECT_TRUE(d.HasMember(n)) << n;
  }
}

TEST_F(StandinWebCallsTest, ExamContentRefusals) {
  auto not_ready = CallJson("getExamContent&exam_id=9004&school_id=1001" + Tok());
  EXPECT_EQ(not_ready["status"].GetInt(), 1);
  EXPECT_STREQ(not_ready["data"]["error_mess"].GetString(), "考试资源未准备好");
  auto other_school = CallJson("getExamContent&exam_id=9001&school_id=2002" + Tok());
  EXPECT_EQ(other_school["status"].GetInt(), 1);
  auto no_token = CallJson("getExamContent&exam_id=9001&school_id=1001&_token=");
  EXPECT_EQ(no_token["status"].GetInt(), 1);
}

struct StateCase {
  std::string call;
  int status;
};

TEST_F(StandinWebCallsTest, ExamStateCallsCheckTheirParameters) {
  const std::string data =
      "{\"exam_uid\":[7001,7002],\"submit_uid\":[7001],\"reback_uid\":[7002],"
      "\"cancel_uid\":[]}";
  const std::string base = "&exam_id=9001&exam_no=2026121308000012345&pc_info=aa" + Tok() +
                           "&client_version=Zuvuva_v3.2.5&client_type=2&data=";
  const StateCase cases[] = {
      {"noticeexam&type=login" + base + data, 0},
      {"noticeexam&type=end" + base + data, 0},
      {"noticeexam&type=cancel" + base +
           "{\"exam_uid\":[],\"submit_uid\":[],\"reback_uid\":[],"
           "\"cancel_uid\":[7003]}",
       0},
      {"noticeexam&type=pause" + base + data, 1},                     // unknown state word
      {"noticeexam&type=start" + base + "{\"exam_uid\":[7001]}", 1},  // lists missing
      {"noticeexam&type=start" + base +
           "{\"exam_uid\":[\"a\"],\"submit_uid\":[],"
           "\"reback_uid\":[],\"cancel_uid\":[]}",
       1},
      {"submitExam&exam_id=9001" + Tok() + "&type=submit&data={\"student_uid\":[]}", 0},
      {"submitExam&exam_id=9001" + Tok() + "&type=end&data={\"student_uid\":[]}", 1},
      {"unlockexam&exam_id=9001" + Tok(), 0},
      {"statisticuse&client_type=2" + Tok(), 0},
      {"warningemail&type=unusual_oss&exam_id=9001&exam_no=1" + Tok() +
           "&err_msg=上传阿里云失败人数：1，失败的答案包个数：2",
       0},
      {"warningemail&type=other&exam_id=9001&exam_no=1" + Tok() + "&err_msg=x", 1},
      {"logOut&exam_id=9001&_token=st7001token", 0},
      {"logOut&exam_id=9001" + Tok(), 1},  // a teacher token is not a student's
      {"noSuchCall", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    auto doc = CallJson(c.call);
    ASSERT_TRUE(doc.IsObject());
    EXPECT_EQ(doc["status"].GetInt(), c.status);
    if (c.status == 0) {
      EXPECT_FALSE(doc["data"].IsNull());
    } else {
      EXPECT_TRUE(doc["data"]["error_mess"].IsString());
      EXPECT_TRUE(doc["data"]["error_no"].IsInt());
    }
  }
}

TEST_F(StandinWebCallsTest, StartReplyOfAUnifiedExamListsItsPapers) {
  auto doc = CallJson("noticeexam&type=start&exam_id=9003&exam_no=1" + Tok() +
                      "&data={\"exam_uid\":[7001],\"submit_uid\":[],\"reback_uid\":[],"
                      "\"cancel_uid\":[]}");
  ASSERT_EQ(doc["status"].GetInt(), 0);
  EXPECT_STREQ(doc["data"]["mode_type"].GetString(), "41");
  ASSERT_EQ(doc["data"]["paper_info"].Size(), 2u);
  EXPECT_STREQ(doc["data"]["paper_info"][1]["content_id"].GetString(), "8804");
}

TEST_F(StandinWebCallsTest, StudentLoginAndAccountConfirmation) {
  auto ok = CallJson(std::string("loginUser&school_id=1001&exam_id=9001&user_name=s7002&password=") + kPasswordMd5);
  ASSERT_TRUE(ok["data"]["login"].GetBool());
  const auto& info = ok["data"]["user_info"];
  EXPECT_EQ(info["uid"].GetInt(), 7002);
  EXPECT_STREQ(info["token"].GetString(), "st7002token");
  EXPECT_STREQ(info["class_name"].GetString(), "初三(1)班");
  EXPECT_STREQ(info["student_no"].GetString(), "20267002");

  auto wrong = CallJson("loginUser&school_id=1001&exam_id=9001&user_name=s7002&password=00");
  EXPECT_FALSE(wrong["data"]["login"].GetBool());
  EXPECT_STREQ(wrong["data"]["error_mess"].GetString(), "用户名或者密码错误");

  auto twins = CallJson(std::string("loginUser&school_id=1001&exam_id=9002&user_name=twin"
                                    "&password=") +
                        kPasswordMd5 + "&is_refer=true");
  ASSERT_TRUE(twins["data"]["user_list"].IsArray());
  ASSERT_EQ(twins["data"]["user_list"].Size(), 2u);
  EXPECT_STREQ(twins["data"]["user_list"][1]["uname"].GetString(), "twin02");

  auto chosen = CallJson(std::string("Loginuserconfirm&school_id=1001&exam_id=9002&uname=twin02"
                                     "&password=") +
                         kPasswordMd5);
  ASSERT_TRUE(chosen["data"]["login"].GetBool());
  EXPECT_EQ(chosen["data"]["user_info"]["uid"].GetInt(), 7102);

  auto no_exam = CallJson(std::string("loginUser&school_id=1001&exam_id=1&user_name=s7002"
                                      "&password=") +
                          kPasswordMd5);
  EXPECT_FALSE(no_exam["data"]["login"].GetBool());
}

TEST_F(StandinWebCallsTest, ReviewStudentList) {
  auto doc = CallJson("getStudentList&exam_id=9002&uid=5001" + Tok());
  ASSERT_EQ(doc["status"].GetInt(), 0);
  EXPECT_STREQ(doc["data"]["exam_info"]["title"].GetString(), "听说训练一");
  EXPECT_STREQ(doc["data"]["exam_info"]["paper_title"].GetString(), "训练试卷B");
  const auto& list = doc["data"]["student_list"];
  ASSERT_EQ(list.Size(), 4u);
  for (const char* n : {"uid", "uname", "real_name", "class_id", "class_name"}) {
    EXPECT_TRUE(list[0][n].IsString()) << n;
  }
}

TEST_F(StandinWebCallsTest, ReferenceAnswersAndModelConfiguration) {
  auto answers = CallJson("getkyanswer&exam_id=9001" + Tok());
  ASSERT_EQ(answers["data"].Size(), 2u);
  const auto& single = answers["data"][0];
  EXPECT_EQ(single["model_id"].GetInt(), 12);
  EXPECT_TRUE(single["answer_text"].IsString());
  const auto& listed = answers["data"][1];
  EXPECT_FALSE(listed.HasMember("answer_text"));
  ASSERT_TRUE(listed["answer_list"].IsObject());
  EXPECT_TRUE(listed["answer_list"]["2"].IsString());

  auto config = CallJson("getmodelconfig&exam_id=9001" + Tok());
  ASSERT_EQ(config["data"].Size(), 3u);
  for (const auto& row : config["data"].GetArray()) {
    EXPECT_TRUE(row["model_id"].IsInt());
    EXPECT_TRUE(row["ques_id"].IsInt());
    EXPECT_TRUE(row["score_type"].IsString());
    EXPECT_TRUE(row["response_type"].IsInt());
  }
  EXPECT_EQ(CallJson("getkyanswer&exam_id=1" + Tok())["status"].GetInt(), 1);
}

TEST_F(StandinWebCallsTest, AnswerUploadIsAcceptedOnlyWithADocument) {
  const std::string target = std::string(
                                 "/dorozi/api/common?_version=1.4&_call=substuanswer"
                                 "&exam_id=9002&exam_no=1&stu_id=7005&content_id=8802"
                                 "&engine_type=vx&_token=") +
                             kTeacherToken + "&client_version=Zuvuva_v3.2.5";
  // The document travels unencoded, so "+" and "&" inside it stay as they are.
  Reply good = Post(standin_->https_url(), target,
                    "&answer={\"data\":[{\"model_id\":\"12\",\"model_type\":\"3\",\"ques_list\":"
                    "[{\"ques_id\":\"0\",\"lines\":\"a+b & c\"}]}]}",
                    "application/x-www-form-urlencoded");
  auto doc = Parse(good.body);
  ASSERT_TRUE(doc.IsObject());
  EXPECT_TRUE(doc["data"].IsBool() && doc["data"].GetBool());
  for (const char* bad : {"&answer=", "&answer={\"data\":3}", "&answer=not json", ""}) {
    auto refused = Parse(Post(standin_->https_url(), target, bad, "application/x-www-form-urlencoded").body);
    SCOPED_TRACE(bad);
    ASSERT_TRUE(refused.IsObject());
    EXPECT_FALSE(refused["data"].IsBool() && refused["data"].GetBool());
  }
  // The accepted answer counts as the student finished.
  auto list = CallJson("getExamList&client_type=3&school_id=1001" + Tok());
  EXPECT_EQ(list["data"][0]["_finish_num"].GetInt(), 1);
}

TEST_F(StandinWebCallsTest, ReportSinkRecordsEveryPartOfAMultipartForm) {
  const std::string binary("\x00\xff\x10zip", 6);
  const std::string form =
      "--XyZ\r\nContent-Disposition: form-data; name=\"InfoType\"\r\n\r\nlog_info\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"log\"; filename=\"day.log\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n" +
      binary + "\r\n--XyZ--\r\n";
  Reply r = Post(standin_->https_url(), "/report", form, "multipart/form-data; boundary=XyZ");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "report received: 2 parts");
  EXPECT_EQ(Post(standin_->https_url(), "/report", "a=b", "application/x-www-form-urlencoded").status, 400);
  EXPECT_EQ(Get(standin_->https_url(), "/report").status, 405);

  std::vector<rapidjson::Document> reports;
  for (const std::string& line : standin_->RecordLines()) {
    rapidjson::Document doc = Parse(line);
    if (doc.IsObject() && std::string(doc["role"].GetString()) == "report") reports.push_back(std::move(doc));
  }
  ASSERT_EQ(reports.size(), 3u);
  const rapidjson::Value& parts = reports[0]["parts"];
  ASSERT_TRUE(parts.IsArray());
  ASSERT_EQ(parts.Size(), 2u);
  EXPECT_STREQ(parts[0]["name"].GetString(), "InfoType");
  EXPECT_STREQ(parts[0]["filename"].GetString(), "");
  EXPECT_STREQ(parts[0]["text"].GetString(), "log_info");
  EXPECT_STREQ(parts[1]["name"].GetString(), "log");
  EXPECT_STREQ(parts[1]["filename"].GetString(), "day.log");
  EXPECT_STREQ(parts[1]["content_type"].GetString(), "application/octet-stream");
  EXPECT_EQ(parts[1]["size"].GetUint64(), binary.size());
  EXPECT_EQ(parts[1]["md5"].GetString(), standin::Md5Hex(binary));
  EXPECT_EQ(reports[1]["parts"].Size(), 0u);
}

}  // namespace
}  // namespace standin_test
