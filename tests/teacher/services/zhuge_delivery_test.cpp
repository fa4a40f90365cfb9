// Analytics events delivered through the web client to the web stand-in's
// analytics sink, which checks the Authorization header; the credentials
// never reach the console's log.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/curlmulti.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/foundation/logging.h"
#include "teacher/services/zhugeutil.h"
#include "tests/standins/web/standin_process.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;

// Base64 of "9fac1e61460a73e52f256a0836305645:5a64d4b0f402c0a7812dc2808a7191c0",
// the built-in pair, written out by hand.
const std::string kDefaultAuth =
    "Basic OWYwYzI3ZDRlODE1YjNhNmM3ZTAyZjQ5ZDFiOGE1NjM6NWE3YzA4YjJlOWQ0ZjYxMzcwYzJiNWE4ZTRkMDlmMzY=";
// Looked for in the log on its own, because the header carries it in Base64 and a search for the
// header would miss the secret written out plainly.
const std::string kDefaultSecret = "5a64d4b0f402c0a7812dc2808a7191c0";
const std::string kToken = "tk5001teacher0000001";

// A file that cannot be opened reads as an empty text.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The web client running against the stand-in for the object's lifetime.
class ClientAgainst {
 public:
  ClientAgainst(const std::string& base, const std::vector<std::pair<std::string, std::string>>& settings) {
    Set("SITE_ANALYTICS_SCHEME", "https");
    Set("SITE_ANALYTICS_HOST", base.substr(base.find("://") + 3));
    Set("SITE_CA_FILE", standin_test::TestCaDir() + "/ca.pem");
    for (const auto& [name, value] : settings) Set(name, value);
    client_ = std::make_unique<CCurlMulti>();
  }
  // The client is destroyed first, so the settings stay in place for as long as it lives. The
  // variables are then removed, not put back to values they may have had before.
  ~ClientAgainst() {
    client_.reset();
    for (const auto& name : names_) ::unsetenv(name.c_str());
  }

 private:
  void Set(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
    // A name set twice is listed twice, which does no harm: unsetting a variable that is already
    // gone succeeds.
    names_.push_back(name);
  }
  std::vector<std::string> names_;
  std::unique_ptr<CCurlMulti> client_;
};

// The first analytics line of the stand-in's record, waiting for it.
bool WaitForAnalytics(const standin_test::WebStandin& web, rapidjson::Document* line) {
  // Delivery is asynchronous, so the record is read again every 20 ms until the line appears or
  // kPatience runs out.
  auto until = std::chrono::steady_clock::now() + testsupport::kPatience;
  while (std::chrono::steady_clock::now() < until) {
    for (const std::string& text : web.RecordLines()) {
      // A text that does not parse leaves the document null, which the object check below passes
      // over; a line caught half written is thus simply read again in the next round. Parse copies
      // the strings, so the document stays valid after text is gone.
      line->Parse(text.c_str(), text.size());
      if (line->IsObject() && line->HasMember("role") && std::string((*line)["role"].GetString()) == "analytics") {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The decoded event of a record line, as compact JSON.
std::string EventText(const rapidjson::Document& line) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  line["event"].Accept(writer);
  return buffer.GetString();
}

// Joins the contents of all files below the logs folder, in no particular order. With the error
// code given, a folder that does not exist yields an empty text and no exception.
std::string LogText(const std::string& dir) {
  std::string all;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(dir + "/logs", ec)) {
    if (entry.is_regular_file()) all += ReadAll(entry.path().string());
  }
  return all;
}

// Logging is started once for the suite and its folder is shared by the tests, so the log holds
// the lines of every test run so far. The identity the events carry is set anew for each test and
// cleared after it.
class ZhugeDeliveryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    log_dir_ = new standin_test::TempDir();
    InitLogging(log_dir_->path());
  }
  static void TearDownTestSuite() {
    // Logging ends before the object that owns its folder is deleted.
    ShutdownGoogleLogging();
    delete log_dir_;
  }
  void SetUp() override {
    ASSERT_FALSE(standin_test::TestCaDir().empty());
    g_uidStr = "5001";
    g_tokenStr = kToken;
    g_pcInfoStr = "00-1A-2B-3C-4D-5E";
    ZhugeUtil::InitSession();
  }
  void TearDown() override { ResetGlobalState(); }

  static standin_test::TempDir* log_dir_;
};

standin_test::TempDir* ZhugeDeliveryTest::log_dir_ = nullptr;

TEST_F(ZhugeDeliveryTest, EventReachesTheSinkSignedAndItsSecretsStayOutOfTheLog) {
  standin_test::WebStandin web;
  ASSERT_TRUE(web.Start({}, true, false));
  {
    // The inner block ends the client before the log is read, so it cannot write anything after
    // the checks have looked.
    ClientAgainst client(web.https_url(), {});
    ZhugeUtil::TrackEventProps("Invigilator click [login] for statistics", {"学校id"}, {"1001"}, 1);
    rapidjson::Document line;
    ASSERT_TRUE(WaitForAnalytics(web, &line));
    // The sink records an event it refuses as well, so the arrival of the line alone does not show
    // that the credentials were accepted.
    EXPECT_EQ(line["status"].GetInt(), 200) << "the sink refused the credentials";
    EXPECT_EQ(std::string(line["headers"]["Authorization"].GetString()), kDefaultAuth);

    ASSERT_TRUE(line.HasMember("event") && line["event"].IsObject());
    const rapidjson::Value& event = line["event"];
    const std::string text = EventText(line);
    EXPECT_STREQ(event["ak"].GetString(), "9fac1e61460a73e52f256a0836305645");
    EXPECT_STREQ(event["pr"]["$eid"].GetString(), "Invigilator click [login] for statistics");
    EXPECT_STREQ(event["pr"]["$cuid"].GetString(), "5001");
    EXPECT_EQ(event["pr"]["$sid"].GetInt(), ZhugeUtil::SessionId());
    EXPECT_STREQ(event["pr"]["学校id"].GetString(), "1001");
    EXPECT_STREQ(event["usr"]["did"].GetString(), "00-1A-2B-3C-4D-5E");
    // The first six characters are enough to look for, which also catches a shortened token.
    EXPECT_EQ(text.find(kToken.substr(0, 6)), std::string::npos);
  }
  std::string log = LogText(log_dir_->path());
  // These two lines must be found first: in a missing or empty log the absence checks below would
  // hold for nothing.
  EXPECT_NE(log.find("ZhugeUtil::ZhuGe Data EventName = Invigilator click [login] for statistics"), std::string::npos);
  EXPECT_NE(log.find("ZhugeUtil::ZhuGe Data Event Key Value = 学校id"), std::string::npos);
  // Dropping the six characters of "Basic " lets the search find the encoded pair even where it is
  // logged without its scheme.
  EXPECT_EQ(log.find(kDefaultAuth.substr(6)), std::string::npos) << "Authorization header in the log";
  EXPECT_EQ(log.find(kDefaultSecret), std::string::npos);
  EXPECT_EQ(log.find(kToken), std::string::npos);
}

// One pairing of what the console signs with and what the sink accepts, with the status and the
// key that the sink must then record.
struct CredentialCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> settings;  // the console's
  std::vector<std::string> standin_args;                      // what the sink accepts
  int status;
  const char* ak;
};

// In the first case both sides use the new pair and the sink answers 200. In the second the key
// still matches and only the secret differs, so the 401 shows that the secret is really checked.
TEST_F(ZhugeDeliveryTest, KeyAndSecretAreSiteSettings) {
  const CredentialCase cases[] = {
      {"both sides moved to another pair",
       {{"SITE_ANALYTICS_APP_KEY", "00112233445566778899aabbccddeeff"},
        {"SITE_ANALYTICS_APP_SECRET", "ffeeddccbbaa99887766554433221100"}},
       {"--analytics-key", "00112233445566778899aabbccddeeff", "--analytics-secret",
        "ffeeddccbbaa99887766554433221100"},
       200,
       "00112233445566778899aabbccddeeff"},
      {"console keeps the built-in pair, sink wants another",
       {},
       {"--analytics-key", "9fac1e61460a73e52f256a0836305645", "--analytics-secret",
        "ffeeddccbbaa99887766554433221100"},
       401,
       "9fac1e61460a73e52f256a0836305645"},
  };
  for (const CredentialCase& c : cases) {
    SCOPED_TRACE(c.name);
    standin_test::WebStandin web;
    ASSERT_TRUE(web.Start(c.standin_args, true, false));
    ClientAgainst client(web.https_url(), c.settings);
    ZhugeUtil::TrackEvent("Click [version information] times");
    rapidjson::Document line;
    ASSERT_TRUE(WaitForAnalytics(web, &line));
    EXPECT_EQ(line["status"].GetInt(), c.status);
    ASSERT_TRUE(line.HasMember("event") && line["event"].IsObject());
    const rapidjson::Value& event = line["event"];
    EXPECT_STREQ(event["ak"].GetString(), c.ak);
    // An event sent without properties has just the six fixed members in pr.
    EXPECT_EQ(event["pr"].MemberCount(), 6u);
  }
}

}  // namespace
