// The web stand-in's injected faults and its control endpoint.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "tests/standins/web/client.h"

namespace standin_test {
namespace {

class StandinFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(standin_.Start({}, false, true)); }
  std::string Url() const { return standin_.http_url(); }
  void Control(const std::string& json) {
    Reply r = Post(Url(), "/__control", json, "application/json");
    ASSERT_EQ(r.status, 200) << json << " -> " << r.body;
  }
  Reply Provinces() { return Call(Url(), "getProvinceList"); }
  static bool IsGoodProvinceReply(const Reply& r) {
    auto doc = Parse(r.body);
    return r.status == 200 && doc.IsObject() && doc["status"].GetInt() == 0;
  }
  // The record lines of replies that were held.
  std::vector<std::string> HeldRecords() const {
    std::vector<std::string> held;
    for (const auto& line : standin_.RecordLines()) {
      if (std::string(Parse(line)["fault"].GetString()) == "hold") held.push_back(line);
    }
    return held;
  }
  WebStandin standin_;
};

TEST_F(StandinFaultsTest, EachModeShapesTheReply) {
  Control(R"({"fault":"fail","match":"getProvinceList","count":1})");
  Reply fail = Provinces();
  EXPECT_EQ(fail.status, 500);
  auto failed = Parse(fail.body);
  ASSERT_TRUE(failed.IsObject());
  EXPECT_EQ(failed["status"].GetInt(), 1);
  EXPECT_STREQ(failed["data"]["error_mess"].GetString(), "服务器繁忙，请稍后重试");

  Control(R"({"fault":"fail","match":"getProvinceList","count":1,"error_mess":"维护中","http_status":200})");
  Reply custom = Provinces();
  EXPECT_EQ(custom.status, 200);
  EXPECT_STREQ(Parse(custom.body)["data"]["error_mess"].GetString(), "维护中");

  Control(R"({"fault":"nonjson","match":"getProvinceList","count":1})");
  Reply html = Provinces();
  EXPECT_EQ(html.status, 200);
  EXPECT_TRUE(Parse(html.body).IsNull());

  Control(R"({"fault":"notice","match":"getProvinceList","count":1})");
  Reply notice = Provinces();
  EXPECT_EQ(notice.body.rfind("<br />", 0), 0u);
  size_t json_at = notice.body.find("{\"status\":");
  ASSERT_NE(json_at, std::string::npos);
  EXPECT_NE(notice.body.find("<b>Notice</b>:"), std::string::npos);
  EXPECT_EQ(Parse(notice.body.substr(json_at))["status"].GetInt(), 0);

  Control(R"({"fault":"drop","match":"getProvinceList","count":1})");
  EXPECT_FALSE(Provinces().ok);

  Control(R"({"fault":"delay","match":"getProvinceList","count":1,"ms":300})");
  auto start = std::chrono::steady_clock::now();
  Reply slow = Provinces();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_TRUE(IsGoodProvinceReply(slow));

  Control(R"({"fault":"redirect","match":"getProvinceList","count":1,"location":"file:///etc/hostname"})");
  Reply moved = Provinces();
  EXPECT_EQ(moved.status, 302);
  EXPECT_EQ(moved.headers.count("Location"), 1u);
  EXPECT_EQ(moved.headers.find("Location")->second, "file:///etc/hostname");

  // Every rule has been used up.
  EXPECT_TRUE(IsGoodProvinceReply(Provinces()));
  auto lines = standin_.RecordLines();
  std::vector<std::string> faults;
  for (const auto& line : lines) {
    auto doc = Parse(line);
    if (std::string(doc["role"].GetString()) == "web") faults.push_back(doc["fault"].GetString());
  }
  EXPECT_EQ(faults, (std::vector<std::string>{"fail", "fail", "nonjson", "notice", "drop", "delay", "redirect", ""}));
}

TEST_F(StandinFaultsTest, RulesMatchByCallRolePathAndCount) {
  Control(R"({"fault":"fail","match":"getExamList","count":2})");
  EXPECT_TRUE(IsGoodProvinceReply(Provinces()));  // another call is not hit
  EXPECT_EQ(Call(Url(), "getExamList&client_type=2").status, 500);
  EXPECT_EQ(Call(Url(), "getExamList&client_type=2").status, 500);
  EXPECT_EQ(Call(Url(), "getExamList&client_type=2").status, 200);

  Control(R"({"fault":"fail","match":"/files/"})");
  EXPECT_EQ(Get(Url(), "/files/avatar/5001.png").status, 500);
  EXPECT_EQ(Get(Url(), "/files/avatar/5001.png").status, 500);  // no count: stays
  EXPECT_TRUE(IsGoodProvinceReply(Provinces()));

  Reply listed = Get(Url(), "/__control");
  auto doc = Parse(listed.body);
  ASSERT_TRUE(doc["faults"].IsArray());
  ASSERT_EQ(doc["faults"].Size(), 1u);
  EXPECT_STREQ(doc["faults"][0]["match"].GetString(), "/files/");

  Control(R"({"clear":true})");
  EXPECT_EQ(Get(Url(), "/files/avatar/5001.png").status, 200);
}

TEST_F(StandinFaultsTest, ControlIsNeverFaultedAndRefusesBadRules) {
  Control(R"({"fault":"drop"})");
  EXPECT_FALSE(Provinces().ok);
  Control(R"({"clear":true})");
  EXPECT_TRUE(IsGoodProvinceReply(Provinces()));
  for (const char* bad : {"not json", R"({"fault":"explode"})", R"({"fault":"delay","ms":-1})", R"({"match":"x"})",
                          R"({"fault":"redirect"})", R"({"fault":"redirect","location":""})"}) {
    EXPECT_EQ(Post(Url(), "/__control", bad, "application/json").status, 400) << bad;
  }
}

// A held reply goes out when the test releases it, and not before: until
// then the request is listed as held and nothing of it is recorded. Other
// requests, and the same call once the rule's count is used up, answer at once.
TEST_F(StandinFaultsTest, AHeldReplyWaitsForItsRelease) {
  Control(R"({"fault":"hold","match":"getProvinceList","count":1})");
  auto held = std::async(std::launch::async, [this] { return Provinces(); });
  ASSERT_TRUE(WaitHeld(Url(), "getProvinceList"));
  EXPECT_TRUE(IsGoodProvinceReply(Provinces()));
  EXPECT_EQ(Call(Url(), "getExamList&client_type=2").status, 200);
  EXPECT_EQ(Release(Url(), "getExamList"), 0);
  EXPECT_EQ(HeldRequests(Url()), std::vector<std::string>{"getProvinceList"});
  EXPECT_NE(held.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(HeldRecords().size(), 0u);

  EXPECT_EQ(Release(Url(), "getProvinceList"), 1);
  EXPECT_TRUE(IsGoodProvinceReply(held.get()));
  EXPECT_TRUE(HeldRequests(Url()).empty());
  EXPECT_EQ(Release(Url(), "getProvinceList"), 0);
  auto records = HeldRecords();
  ASSERT_EQ(records.size(), 1u);
  auto doc = Parse(records[0]);
  EXPECT_STREQ(doc["call"].GetString(), "getProvinceList");
  EXPECT_EQ(doc["status"].GetInt(), 200);
}

TEST_F(StandinFaultsTest, ReleaseOfAllLetsEveryHeldReplyGo) {
  Control(R"({"fault":"hold","match":"web","count":2})");
  auto first = std::async(std::launch::async, [this] { return Provinces(); });
  auto second = std::async(std::launch::async, [this] { return Call(Url(), "getExamList&client_type=2"); });
  ASSERT_TRUE(WaitHeld(Url(), "getProvinceList"));
  ASSERT_TRUE(WaitHeld(Url(), "getExamList"));
  EXPECT_EQ(Release(Url(), "*"), 2);
  EXPECT_TRUE(IsGoodProvinceReply(first.get()));
  EXPECT_EQ(second.get().status, 200);
  for (const char* bad : {R"({"release":""})", R"({"release":1})"}) {
    EXPECT_EQ(Post(Url(), "/__control", bad, "application/json").status, 400) << bad;
  }
}

// A test that ends without its release does not keep the stand-in: the held
// reply goes out as it stops.
TEST(StandinHoldTest, AHeldReplyGoesOutWhenTheStandinStops) {
  WebStandin standin;
  ASSERT_TRUE(standin.Start({"--fault", "hold:/files/:1"}, false, true));
  auto held = std::async(std::launch::async, [&] { return Get(standin.http_url(), "/files/avatar/5001.png"); });
  ASSERT_TRUE(WaitHeld(standin.http_url(), "/files/avatar/5001.png"));
  standin.Stop();
  Reply reply = held.get();
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.status, 200);
}

TEST(StandinFaultsCommandLineTest, RulesFromTheCommandLine) {
  WebStandin standin;
  ASSERT_TRUE(standin.Start({"--fault", "fail:getExamList:1", "--fault", "nonjson:/exam/"}, false, true));
  EXPECT_EQ(Call(standin.http_url(), "getExamList&client_type=2").status, 500);
  EXPECT_EQ(Call(standin.http_url(), "getExamList&client_type=2").status, 200);
  Reply page = Get(standin.http_url(), "/exam/teacher/selflist?uid=5001");
  EXPECT_NE(page.body.find("502 Bad Gateway"), std::string::npos);
}

TEST(StandinUpdateOfferTest, NewVersionOffersWhatItIsToldAndThePackagesDownload) {
  WebStandin standin;
  ASSERT_TRUE(standin.Start({}, false, true));
  const std::string call = "newVersion&client_key=lmv_pcclient_charge&client_version=Zuvuva_v3.2.5&pc_info=aa";
  auto plain = Parse(Call(standin.http_url(), call).body);
  ASSERT_TRUE(plain.IsObject());
  const auto& d = plain["data"];
  EXPECT_FALSE(d["force_update"].GetBool());
  EXPECT_STREQ(d["teacher_version"].GetString(), "Zuvuva_v3.2.5");
  EXPECT_STREQ(d["teacher_url"].GetString(), "");
  EXPECT_STREQ(d["student_url"].GetString(), "");
  EXPECT_TRUE(d["description"].IsString());

  ASSERT_EQ(Post(standin.http_url(), "/__control", R"({"update":{"console_version":"Zuvuva_v3.2.6","force":true}})",
                 "application/json")
                .status,
            200);
  auto offered = Parse(Call(standin.http_url(), call).body);
  const auto& o = offered["data"];
  EXPECT_TRUE(o["force_update"].GetBool());
  EXPECT_STREQ(o["teacher_version"].GetString(), "Zuvuva_v3.2.6");
  EXPECT_STREQ(o["student_url"].GetString(), "");
  std::string url = o["teacher_url"].GetString();
  ASSERT_EQ(url.rfind(standin.http_url(), 0), 0u);
  Reply package = Get(standin.http_url(), url.substr(standin.http_url().size()));
  EXPECT_EQ(package.status, 200);
  EXPECT_EQ(package.body.substr(0, 2), "PK");
}

TEST(StandinUpdateOfferTest, OfferFromTheCommandLine) {
  WebStandin standin;
  ASSERT_TRUE(standin.Start({"--offer-student-version", "Zuvuva_v3.3.0"}, false, true));
  auto doc =
      Parse(Call(standin.http_url(), "newVersion&client_key=lmv_pcclient_charge&client_version=x&pc_info=").body);
  EXPECT_STREQ(doc["data"]["student_version"].GetString(), "Zuvuva_v3.3.0");
  EXPECT_STRNE(doc["data"]["student_url"].GetString(), "");
  EXPECT_STREQ(doc["data"]["teacher_url"].GetString(), "");
  EXPECT_FALSE(doc["data"]["force_update"].GetBool());
}

}  // namespace
}  // namespace standin_test
