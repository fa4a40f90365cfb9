// Object storage, analytics sink, file server and the request record of the
// web stand-in.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "standins/common/digest.h"
#include "tests/standins/web/client.h"
#include "tests/support/tempdir.h"

namespace standin_test {
namespace {

const char kBucket[] = "vudaze-answers";
const char kKeyId[] = "STANDINKEYID00000001";
const char kSecret[] = "standinsecret0000000000000000001";
const char kDate[] = "Sun, 13 Dec 2026 08:00:00 GMT";
const char kKey[] = "answer/9001/1/a_b.zip";
// Content-MD5 of "hello" and signatures of the PUT below, worked out with the
// openssl command rather than with the code under test.
const char kHelloMd5[] = "XUFAKrxLKna5cZ2REBfFkg==";
const char kHelloSignature[] = "oor23ZQxT0y5/7tQpsX6tN3yxsc=";
const char kHelloMetaSignature[] = "iExFuLq/9SuTXdXMc2voOqjk3As=";

std::string ReadAll(const std::string& path) { return testsupport::ReadFile(path); }

class StandinStorageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    standin_ = new WebStandin;
    ASSERT_TRUE(standin_->Start({}));
  }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
  }
  static Reply Put(const std::string& path, const httplib::Headers& headers, const std::string& body) {
    auto client = ClientFor(standin_->https_url());
    auto result = client->Put(path.c_str(), headers, body, "application/octet-stream");
    Reply r;
    if (result) {
      r.ok = true;
      r.status = result->status;
      r.body = result->body;
      r.headers = result->headers;
    }
    return r;
  }
  static WebStandin* standin_;
};
WebStandin* StandinStorageTest::standin_ = nullptr;

struct PutCase {
  const char* name;
  std::string path;
  httplib::Headers headers;
  std::string body;
  int status;
  const char* code;  // XML error code, or "" for success
};

TEST_F(StandinStorageTest, PutIsStoredOnlyWithTheRightSignatureAndDigest) {
  const std::string path = std::string("/") + kBucket + "/" + kKey;
  auto signed_by = [](const std::string& id, const std::string& sig) {
    return httplib::Headers{{"Date", kDate}, {"Content-MD5", kHelloMd5}, {"Authorization", "OSS " + id + ":" + sig}};
  };
  httplib::Headers meta = signed_by(kKeyId, kHelloMetaSignature);
  meta.emplace("X-OSS-Meta-B", "2");  // names are sorted and lower-cased when signed
  meta.emplace("x-oss-meta-a", "1");
  const PutCase cases[] = {
      {"signed", path, signed_by(kKeyId, kHelloSignature), "hello", 200, ""},
      {"signed with x-oss headers", path, meta, "hello", 200, ""},
      {"signature of another secret", path, signed_by(kKeyId, "AAAAAAAAAAAAAAAAAAAAAAAAAAA="), "hello", 403,
       "SignatureDoesNotMatch"},
      {"unknown key id", path, signed_by("OTHERKEY", kHelloSignature), "hello", 403, "InvalidAccessKeyId"},
      {"body differs from its Content-MD5", path, signed_by(kKeyId, kHelloSignature), "hellO", 400, "InvalidDigest"},
      {"other bucket", std::string("/other-bucket/") + kKey, signed_by(kKeyId, kHelloSignature), "hello", 404,
       "NoSuchBucket"},
      {"no authorization", path, {{"Date", kDate}, {"Content-MD5", kHelloMd5}}, "hello", 403, "InvalidAccessKeyId"},
      {"key leaving the bucket", std::string("/") + kBucket + "/answer/../../x", signed_by(kKeyId, kHelloSignature),
       "hello", 400, "InvalidObjectName"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = Put(c.path, c.headers, c.body);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (std::string(c.code).empty()) {
      EXPECT_EQ(r.headers.find("ETag")->second, "\"" + standin::Md5Hex(c.body) + "\"");
    } else {
      EXPECT_NE(r.body.find(std::string("<Code>") + c.code + "</Code>"), std::string::npos) << r.body;
    }
  }
  EXPECT_EQ(ReadAll(standin_->data_dir() + "/oss/" + kBucket + "/" + kKey), "hello");
}

TEST_F(StandinStorageTest, MissingContentMd5IsRefused) {
  // Signed over an empty Content-MD5, so only the digest check can refuse it.
  const std::string body = "hello";
  const std::string text =
      std::string("PUT\n\napplication/octet-stream\n") + kDate + "\n/" + kBucket + "/answer/9001/1/nomd5.zip";
  const std::string sig = standin::Base64Encode(standin::HmacSha1(kSecret, text));
  Reply r = Put(std::string("/") + kBucket + "/answer/9001/1/nomd5.zip",
                {{"Date", kDate}, {"Authorization", std::string("OSS ") + kKeyId + ":" + sig}}, body);
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("InvalidDigest"), std::string::npos);
}

TEST_F(StandinStorageTest, VirtualHostStyleAndInjectedFailure) {
  std::string host_port = standin_->https_url().substr(8);
  httplib::Headers headers{{"Host", std::string(kBucket) + "." + host_port},
                           {"Date", kDate},
                           {"Content-MD5", kHelloMd5},
                           {"Authorization", std::string("OSS ") + kKeyId + ":" + kHelloSignature}};
  EXPECT_EQ(Put(std::string("/") + kKey, headers, "hello").status, 200);

  ASSERT_EQ(Post(standin_->https_url(), "/__control", R"({"fault":"fail","match":"oss","count":1})", "application/json")
                .status,
            200);
  Reply failed = Put(std::string("/") + kKey, headers, "hello");
  EXPECT_EQ(failed.status, 500);
  EXPECT_NE(failed.body.find("<Code>InternalError</Code>"), std::string::npos);
  EXPECT_EQ(Put(std::string("/") + kKey, headers, "hello").status, 200);
}

std::string FormEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

TEST_F(StandinStorageTest, AnalyticsChecksTheCredentialsAndRecordsTheEvent) {
  const std::string path = "/open/v2/event_statis_srv/upload_event";
  const std::string event =
      R"({"ak":"9f0c27d4e815b3a6c7e02f49d1b8a563","dt":"evt","pl":"js","pr":{"$eid":"Invigilator click [login] for statistics","学校id":"1001"},"usr":{"did":"tk5001teacher00"}})";
  auto post = [&](const std::string& secret) {
    auto client = ClientFor(standin_->https_url());
    httplib::Headers headers{
        {"Authorization", "Basic " + standin::Base64Encode("9f0c27d4e815b3a6c7e02f49d1b8a563:" + secret)}};
    return client->Post(path.c_str(), headers, "data=" + FormEncode(event), "application/x-www-form-urlencoded");
  };
  auto accepted = post("5a7c08b2e9d4f61370c2b5a8e4d09f36");
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->status, 200);
  EXPECT_EQ(Parse(accepted->body)["return_code"].GetInt(), 0);
  auto refused = post("00000000000000000000000000000000");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);

  int seen = 0;
  for (const auto& line : standin_->RecordLines()) {
    auto doc = Parse(line);
    if (std::string(doc["role"].GetString()) != "analytics") continue;
    ++seen;
    ASSERT_TRUE(doc["event"].IsObject());
    EXPECT_STREQ(doc["event"]["pr"]["学校id"].GetString(), "1001");
    EXPECT_EQ(std::string(doc["headers"]["Authorization"].GetString()).rfind("Basic ", 0), 0u);
  }
  EXPECT_EQ(seen, 2);
}

TEST(StandinAnalyticsKeyTest, ConfiguredCredentialsReplaceTheBuiltInOnes) {
  WebStandin standin;
  ASSERT_TRUE(standin.Start({"--analytics-key", "k", "--analytics-secret", "s"}, false, true));
  auto client = ClientFor(standin.http_url());
  httplib::Headers headers{{"Authorization", "Basic " + standin::Base64Encode("k:s")}};
  auto r = client->Post("/open/v2/event_statis_srv/upload_event", headers,
                        "data=" + FormEncode(R"({"ak":"k","dt":"evt"})"), "application/x-www-form-urlencoded");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(StandinStorageTest, FilesAreServedWithAndWithoutContentLength) {
  Reply sized = Get(standin_->https_url(), "/files/exam/9001.zip");
  ASSERT_EQ(sized.status, 200);
  EXPECT_EQ(sized.headers.count("Content-Length"), 1u);
  EXPECT_EQ(std::stoul(sized.headers.find("Content-Length")->second), sized.body.size());
  Reply unsized = Get(standin_->https_url(), "/files/exam/9001.zip?nolength=1");
  ASSERT_EQ(unsized.status, 200);
  EXPECT_EQ(unsized.headers.count("Content-Length"), 0u);
  EXPECT_EQ(unsized.headers.find("Transfer-Encoding")->second, "chunked");
  EXPECT_EQ(unsized.body, sized.body);
  EXPECT_EQ(standin::Md5Hex(sized.body), standin::FileMd5Hex(standin_->data_dir() + "/files/exam/9001.zip"));
  for (const char* missing : {"/files/exam/1.zip", "/files/../school.db", "/files/"}) {
    EXPECT_EQ(Get(standin_->https_url(), missing).status, 404) << missing;
  }
  Reply audio = Get(standin_->https_url(), "/files/audio/7001_12.wav");
  EXPECT_EQ(audio.body.substr(0, 4), "RIFF");
  Reply detail =
      Get(standin_->http_url(), "/exam/student/scoredetail?id=9001&uid=7001&client_type=1&from_type=1&token=t");
  EXPECT_EQ(detail.status, 200);
  EXPECT_NE(detail.body.find("startPlay"), std::string::npos);
  // Ids from the query reach the page only as letters and digits.
  Reply hostile = Get(standin_->http_url(), "/exam/hostile/exam/teacher/selflist?exam_id=1');alert(1)//");
  EXPECT_NE(hostile.body.find("bridge('checkData', '1alert1')"), std::string::npos);
}

// The console's review page, as the console asks for it: the signed-in
// teacher's exams of the console's mode; an exam's own page (the one the
// teacher clicked) is the only one that names an exam to the console.
TEST_F(StandinStorageTest, TheReviewListsTheTeachersExamsAndReportsOnlyThePickedOne) {
  const std::string teacher = "/exam/teacher/selflist?uid=5001&from_type=1&token=tk5001teacher0000001";
  struct Case {
    const char* what;
    std::string query;
    std::vector<std::string> listed;  // exam ids linked
    std::string reported;             // the checkData() argument, "" for none
    const char* shown;
  } cases[] = {
      {"exam mode", teacher + "&client_type=2", {"9001", "9003", "9004", "9005"}, "", "期中口语考试"},
      {"training mode", teacher + "&client_type=3", {"9002"}, "", "听说训练一"},
      {"a training picked", teacher + "&client_type=3&exam_id=9002", {}, "9002", "听说训练一"},
      {"an exam of the other mode", teacher + "&client_type=3&exam_id=9001", {}, "", "没有找到这场考试"},
      {"another teacher's exam", "/exam/teacher/selflist?uid=5002&token=tk5002teacher0000002&exam_id=9001", {}, "",
       "没有找到这场考试"},
      {"another teacher, nothing listed", "/exam/teacher/selflist?uid=5002&token=tk5002teacher0000002", {}, "",
       "暂无考试"},
      {"a token of another teacher", "/exam/teacher/selflist?uid=5001&token=tk5002teacher0000002", {}, "",
       "登录已失效"},
      {"no token", "/exam/teacher/selflist?uid=5001&exam_id=9001", {}, "", "登录已失效"},
      {"script in the id", teacher + "&exam_id=9001');alert(1)//", {}, "", "没有找到这场考试"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reply page = Get(standin_->http_url(), c.query);
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find(c.shown), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("bridge('loadEnd')"), std::string::npos);
    std::vector<std::string> listed;
    for (size_t at = 0; (at = page.body.find("id=\"exam-", at)) != std::string::npos; at += 9) {
      listed.push_back(page.body.substr(at + 9, page.body.find('"', at + 9) - at - 9));
    }
    EXPECT_EQ(listed, c.listed);
    const size_t check = page.body.find("bridge('checkData', '");
    const std::string reported =
        check == std::string::npos ? "" : page.body.substr(check + 21, page.body.find('\'', check + 21) - check - 21);
    EXPECT_EQ(reported, c.reported);
    EXPECT_EQ(page.body.find("alert(1)"), std::string::npos);
  }
}

// A test's teacher: the next list clicks the exam it was told, once.
TEST_F(StandinStorageTest, AReviewPickIsClickedByTheNextListOnly) {
  const std::string list =
      "/exam/teacher/selflist?uid=5001&from_type=1&client_type=2&token=tk5001teacher0000001";
  for (const char* bad : {R"({"review_pick":""})", R"({"review_pick":"9001');x"})", R"({"review_pick":9001})"}) {
    EXPECT_EQ(Post(standin_->http_url(), "/__control", bad, "application/json").status, 400) << bad;
  }
  EXPECT_NE(Get(standin_->http_url(), list).body.find("var pick = '';"), std::string::npos);
  ASSERT_EQ(Post(standin_->http_url(), "/__control", R"({"review_pick":"9003"})", "application/json").status, 200);
  EXPECT_NE(Get(standin_->http_url(), list).body.find("var pick = '9003';"), std::string::npos);
  EXPECT_NE(Get(standin_->http_url(), list).body.find("var pick = '';"), std::string::npos);
}

TEST_F(StandinStorageTest, RecordKeepsEachRequestWithItsSecrets) {
  Call(standin_->https_url(), std::string("loginuser&client_key=lmv_pcclient_charge&school_id=1001"
                                          "&user_name=teacher1&password=") +
                                  kPasswordMd5);
  std::string binary("PK\x03\x04\0\0payload", 12);
  Put(std::string("/") + kBucket + "/answer/bin.zip",
      {{"Date", kDate}, {"Content-MD5", "x"}, {"Authorization", "OSS a:b"}}, binary);
  bool login_seen = false, binary_seen = false;
  for (const auto& line : standin_->RecordLines()) {
    auto doc = Parse(line);
    ASSERT_TRUE(doc.IsObject()) << line;
    for (const char* n : {"t", "role", "method", "path", "query", "call", "params", "headers", "status", "fault"}) {
      ASSERT_TRUE(doc.HasMember(n)) << n << " in " << line;
    }
    if (std::string(doc["call"].GetString()) == "loginuser") {
      login_seen = true;
      EXPECT_EQ(doc["role"], "web");
      EXPECT_EQ(doc["method"], "GET");
      EXPECT_EQ(doc["params"]["password"], kPasswordMd5);
      EXPECT_NE(std::string(doc["query"].GetString()).find(kPasswordMd5), std::string::npos);
      EXPECT_EQ(doc["status"].GetInt(), 200);
    }
    if (std::string(doc["path"].GetString()) == std::string("/") + kBucket + "/answer/bin.zip") {
      binary_seen = true;
      EXPECT_EQ(doc["role"], "oss");
      EXPECT_FALSE(doc.HasMember("body"));
      EXPECT_EQ(doc["body_size"].GetInt(), 12);
      EXPECT_EQ(doc["body_md5"], standin::Md5Hex(binary).c_str());
      EXPECT_EQ(doc["headers"]["Authorization"], "OSS a:b");
    }
  }
  EXPECT_TRUE(login_seen);
  EXPECT_TRUE(binary_seen);
}

}  // namespace
}  // namespace standin_test
