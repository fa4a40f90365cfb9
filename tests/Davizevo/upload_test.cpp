// The result uploads against the web stand-in: the encoded call and body,
// four tries at most, exactly one report per task, and a peer that must
// prove itself against the site's CA file.
#include <gtest/gtest.h>

#include <atomic>

#include "Davizevo/curlupload.h"
#include "tests/Davizevo/scoring_peers.h"
#include "tests/teacher/remote/support/testca.h"

namespace {

using namespace scoringtest;

class Reports {
 public:
  void Add(const proto::StudentEvaluateStatus& record) {
    std::lock_guard<std::mutex> guard(lock_);
    records_.push_back(record);
  }
  std::vector<proto::StudentEvaluateStatus> All() {
    std::lock_guard<std::mutex> guard(lock_);
    return records_;
  }

 private:
  std::mutex lock_;
  std::vector<proto::StudentEvaluateStatus> records_;
};

UploadTask Task(int uid, const std::string& document) {
  UploadTask task;
  task.call.name = "substuanswer";
  task.call.Add("exam_id", "9001")
      .Add("exam_no", "E1")
      .Add("stu_id", std::to_string(uid))
      .Add("content_id", "8801")
      .Add("engine_type", "vx")
      .Add("_token", kToken)
      .Add("client_version", "Davizevo_v3.2.5");
  task.body = "&answer=" + EncodeQueryValue(document);
  task.uid = uid;
  task.examNo = "E1";
  return task;
}

class SiteFor {
 public:
  SiteFor(const std::string& scheme, const std::string& host, const std::string& caFile) {
    setenv("SITE_WEB_SCHEME", scheme.c_str(), 1);
    setenv("SITE_WEB_HOST", host.c_str(), 1);
    setenv("SITE_CA_FILE", caFile.c_str(), 1);
  }
  ~SiteFor() {
    unsetenv("SITE_WEB_SCHEME");
    unsetenv("SITE_WEB_HOST");
    unsetenv("SITE_CA_FILE");
  }
};

const char* kDocument = "{\"data\":[{\"model_id\":\"12\",\"lines\":\"a+b & c=d%\"}]}";

TEST(ScoringUploadQueue, PostsTheEncodedDocumentOnceAndReportsSuccess) {
  WebStandin web;
  SiteFor site("http", web.host(), "");
  Reports reports;
  CCurlUpload upload([&](const proto::StudentEvaluateStatus& r) { reports.Add(r); });
  upload.Init();
  upload.AddTask(Task(7001, kDocument));
  upload.AddTask(Task(7002, kDocument));
  ASSERT_TRUE(WaitUntil([&] { return reports.All().size() == 2; }));
  for (const auto& r : reports.All()) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.report_type, 1);
    EXPECT_EQ(r.err_code, 0);
  }
  EXPECT_EQ(reports.All()[0].uid, 7001);  // one worker, in order of queueing
  EXPECT_EQ(upload.SucceededCount("E1"), 2);
  EXPECT_EQ(upload.AddedCount("E1"), 2);
  auto posts = web.Calls("substuanswer");
  ASSERT_EQ(posts.size(), 2u);
  auto record = Json(posts[0]);
  EXPECT_STREQ(record["body"].GetString(),
               "&answer=%7B%22data%22:%5B%7B%22model_id%22:%2212%22%2C%22lines%22:%22a%2Bb+%26+c%3Dd%25%22%7D%5D%7D");
  EXPECT_STREQ(record["params"]["answer"].GetString(), kDocument);
  EXPECT_STREQ(record["params"]["_token"].GetString(), kToken);
  upload.Reset("E1");
  EXPECT_EQ(upload.SucceededCount("E1"), 0);
}

TEST(ScoringUploadQueue, ARefusedUploadIsTriedFourTimesThenGivenUp) {
  WebStandin web({"datafalse:substuanswer"});
  SiteFor site("http", web.host(), "");
  Reports reports;
  CCurlUpload upload([&](const proto::StudentEvaluateStatus& r) { reports.Add(r); });
  upload.Init();
  upload.AddTask(Task(7001, kDocument));
  ASSERT_TRUE(WaitUntil([&] { return !reports.All().empty(); }));
  EXPECT_EQ(web.Calls("substuanswer").size(), 4u);
  ASSERT_EQ(reports.All().size(), 1u);
  EXPECT_EQ(reports.All()[0].status, 0);
  EXPECT_EQ(reports.All()[0].msg, "评分数据为空，请重新提交答案");
  EXPECT_EQ(upload.GivenUpCount("E1"), 1);
}

// A document that is no longer the student's latest (he trained again) is
// not posted, nor tried again, and the console hears nothing of it: the
// round it belonged to is over.
TEST(ScoringUploadQueue, ADocumentNoLongerCurrentIsNeitherPostedNorTriedAgain) {
  WebStandin web({"datafalse:substuanswer:1"});
  SiteFor site("http", web.host(), "");
  Reports reports;
  CCurlUpload upload([&](const proto::StudentEvaluateStatus& r) { reports.Add(r); });
  upload.Init();
  // Refused once, and the student trains again before the next try.
  std::atomic<int> asked{0};
  UploadTask refused = Task(7001, kDocument);
  refused.current = [&] { return ++asked == 1; };
  upload.AddTask(std::move(refused));
  UploadTask outdated = Task(7002, kDocument);
  outdated.current = [] { return false; };
  upload.AddTask(std::move(outdated));
  upload.AddTask(Task(7003, kDocument));
  // The refused document's next try comes after the other two.
  ASSERT_TRUE(WaitUntil([&] { return reports.All().size() == 1 && asked.load() == 2; }));
  EXPECT_EQ(reports.All()[0].uid, 7003);
  EXPECT_EQ(reports.All()[0].status, 1);
  std::vector<std::string> posted;
  for (const std::string& line : web.Calls("substuanswer"))
    posted.push_back(Json(line)["params"]["stu_id"].GetString());
  EXPECT_EQ(posted, (std::vector<std::string>{"7001", "7003"}));
}

TEST(ScoringUploadQueue, ThePeerIsCheckedAgainstTheSiteCaFile) {
  TestCa ca;
  ASSERT_TRUE(ca.ok());
  const std::string tlsDir = std::filesystem::path(ca.cert()).parent_path().string();
  WebStandin web({}, tlsDir);
  ASSERT_FALSE(web.host().empty());
  Reports reports;
  CCurlUpload upload([&](const proto::StudentEvaluateStatus& r) { reports.Add(r); });
  upload.Init();
  {
    SiteFor site("https", web.host(), ca.ca());
    upload.AddTask(Task(7001, kDocument));
    ASSERT_TRUE(WaitUntil([&] { return reports.All().size() == 1; }));
  }
  EXPECT_EQ(reports.All()[0].status, 1);
  {
    // Without the test CA the stand-in's certificate proves nothing.
    SiteFor site("https", web.host(), "");
    upload.AddTask(Task(7002, kDocument));
    ASSERT_TRUE(WaitUntil([&] { return reports.All().size() == 2; }));
  }
  EXPECT_EQ(reports.All()[1].status, 0);
  EXPECT_EQ(reports.All()[1].err_code, 60);  // the peer's certificate was not trusted
  EXPECT_EQ(reports.All()[1].msg, "评分失败，请检查网络后交卷重试");
  EXPECT_EQ(web.Calls("substuanswer").size(), 1u);
}

}  // namespace
