// Analytics events: the JSON text against hand-written goldens, and the
// fields taken from the console's state.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "teacher/foundation/globalstate.h"
#include "teacher/foundation/tool.h"
#include "teacher/services/zhugeutil.h"

namespace {

// Checks analytics events in three steps: a filled event written out as JSON, an event filled from
// the console's globals, the environment and version.ini, and the session number. The event built
// here has only fixed values, so its JSON can be compared with a literal, and the tests change
// single fields of it. Its negative session is what 3000000000 becomes in a signed 32-bit number:
// 3000000000 - 4294967296 = -1294967296. The field tests work on process-wide state, which their
// fixture sets before and clears after each one.
ZhugeEvent LoginEvent() {
  ZhugeEvent e;
  e.appKey = "9fac1e61460a73e52f256a0836305645";
  e.timeMs = 1765613000123;
  e.name = "Invigilator click [login] for statistics";
  e.uid = "5001";
  e.session = -1294967296;
  e.version = "Zuvuva_v3.2.5";
  e.deviceId = "00-1A-2B-3C-4D-5E";
  e.props = {{"学校id", "1001"}};
  return e;
}

// The comparison covers member order and the absence of spaces too. The time and the session are
// written as numbers, the uid as a text, and the property joins the fixed members in pr without an
// object of its own.
TEST(ZhugeEventJson, EventWithAPropertyAsSent) {
  EXPECT_EQ(ZhugeUtil::EventJson(LoginEvent()),
            "{\"ak\":\"9fac1e61460a73e52f256a0836305645\",\"dt\":\"evt\",\"pl\":\"js\","
            "\"pr\":{\"$ct\":1765613000123,\"$eid\":\"Invigilator click [login] for statistics\","
            "\"$cuid\":\"5001\",\"$sid\":-1294967296,\"$vn\":\"Zuvuva_v3.2.5\",\"$os\":\"windows\","
            "\"学校id\":\"1001\"},"
            "\"usr\":{\"did\":\"00-1A-2B-3C-4D-5E\"}}");
}

// The uid of zeros has to stay a text, since a number would lose its leading zeros.
TEST(ZhugeEventJson, EventWithoutPropertiesHasTheSixFixedMembers) {
  ZhugeEvent e = LoginEvent();
  e.name = "Click [open all test machines]times";
  e.uid = "000000";
  e.session = 7;
  e.props.clear();
  EXPECT_EQ(ZhugeUtil::EventJson(e),
            "{\"ak\":\"9fac1e61460a73e52f256a0836305645\",\"dt\":\"evt\",\"pl\":\"js\","
            "\"pr\":{\"$ct\":1765613000123,\"$eid\":\"Click [open all test machines]times\","
            "\"$cuid\":\"000000\",\"$sid\":7,\"$vn\":\"Zuvuva_v3.2.5\",\"$os\":\"windows\"},"
            "\"usr\":{\"did\":\"00-1A-2B-3C-4D-5E\"}}");
}

// The searched text runs from $os to the closing brace, so it also shows that the properties
// follow the fixed members directly and that nothing comes after them. "b" before "a" rules out
// sorting, and a property with an empty value is kept.
TEST(ZhugeEventJson, PropertiesKeepTheirOrderAndAreEscaped) {
  ZhugeEvent e = LoginEvent();
  e.props = {{"时间长度", "125"}, {"b", "say \"hi\"\\\n"}, {"a", ""}};
  std::string json = ZhugeUtil::EventJson(e);
  EXPECT_NE(json.find("\"$os\":\"windows\",\"时间长度\":\"125\",\"b\":\"say \\\"hi\\\"\\\\\\n\",\"a\":\"\"}"),
            std::string::npos)
      << json;
}

// version.ini lies in the program's own folder and outlives a test, so it is removed both before
// and after; one left behind would change the version that the next test reads.
class ZhugeFieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    version_ini_ = GetExeDir() + "/version.ini";
    std::remove(version_ini_.c_str());
    g_uidStr = "";
    g_tokenStr = "tk5001teacher0000001";
    g_pcInfoStr = "00-1A-2B-3C-4D-5E";
  }
  void TearDown() override {
    std::remove(version_ini_.c_str());
    ::unsetenv("SITE_ANALYTICS_APP_KEY");
    ResetGlobalState();
  }
  std::string version_ini_;
};

TEST_F(ZhugeFieldsTest, BeforeLoginTheUidIsZerosAndTheVersionItsDefault) {
  ZhugeEvent e = ZhugeUtil::MakeEvent("x", nullptr, nullptr, 0);
  EXPECT_EQ(e.uid, "000000");
  EXPECT_EQ(e.version, "Zuvuva_v3.2.5");
  EXPECT_EQ(e.appKey, "9fac1e61460a73e52f256a0836305645");
  EXPECT_EQ(e.name, "x");
  EXPECT_TRUE(e.props.empty());
}

TEST_F(ZhugeFieldsTest, SignedInTeacherAndInstalledVersion) {
  g_uidStr = "5001";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // MakeEvent reads it. The version has to come from the section "current", not from the one
  // before it.
  std::ofstream(version_ini_) << "[running]\nmain=1\n[current]\nvureziva=Zuvuva_v3.3.0\n";
  ZhugeEvent e = ZhugeUtil::MakeEvent("x", nullptr, nullptr, 0);
  EXPECT_EQ(e.uid, "5001");
  EXPECT_EQ(e.version, "Zuvuva_v3.3.0");
}

// The device id comes from g_pcInfoStr whatever the token is, and the start of the token must not
// appear anywhere in the JSON.
TEST_F(ZhugeFieldsTest, DeviceIdIsTheMachineNeverTheSessionToken) {
  for (const std::string token : {"tk5001teacher0000001", "short", ""}) {
    g_tokenStr = token;
    ZhugeEvent e = ZhugeUtil::MakeEvent("x", nullptr, nullptr, 0);
    EXPECT_EQ(e.deviceId, "00-1A-2B-3C-4D-5E");
    // An empty text is found at position 0 of any string, so the search makes sense only for a
    // token that is not empty.
    if (!token.empty()) {
      EXPECT_EQ(ZhugeUtil::EventJson(e).find(token.substr(0, 5)), std::string::npos);
    }
  }
}

// The variable takes the place of the built-in key; TearDown unsets it for the tests that expect
// the default.
TEST_F(ZhugeFieldsTest, AppKeyComesFromTheSite) {
  ::setenv("SITE_ANALYTICS_APP_KEY", "0123456789abcdef0123456789abcdef", 1);
  EXPECT_EQ(ZhugeUtil::MakeEvent("x", nullptr, nullptr, 0).appKey, "0123456789abcdef0123456789abcdef");
}

// The number of properties is the smallest of the count and the two list lengths: two names, one
// value and a count of 2 give one property. A count of 0 or below, or a null list, gives none.
TEST_F(ZhugeFieldsTest, PropertiesOnlyWithBothListsAndNeverBeyondThem) {
  const std::vector<std::string> names = {"学校id", "时间长度"};
  const std::vector<std::string> values = {"1001"};
  struct Case {
    const std::vector<std::string>* names;
    const std::vector<std::string>* values;
    int count;
    size_t expected;
  } cases[] = {
      {&names, &values, 1, 1}, {&names, &values, 2, 1}, {&names, &names, 2, 2},  {&names, &names, 1, 1},
      {&names, &names, 0, 0},  {&names, &names, -1, 0}, {&names, nullptr, 2, 0}, {nullptr, &values, 1, 0},
  };
  for (const Case& c : cases) {
    ZhugeEvent e = ZhugeUtil::MakeEvent("x", c.names, c.values, c.count);
    EXPECT_EQ(e.props.size(), c.expected) << c.count;
  }
  ZhugeEvent e = ZhugeUtil::MakeEvent("x", &names, &values, 1);
  ASSERT_EQ(e.props.size(), 1u);
  EXPECT_EQ(e.props[0].first, "学校id");
  EXPECT_EQ(e.props[0].second, "1001");
}

// Needs a process in which InitSession has not run yet, because a later call keeps the first
// number, and that would then lie outside the two clock readings.
TEST(ZhugeSession, SetOnceFromTheLowBitsOfTheClock) {
  // Keeps the lowest 32 bits of the milliseconds since the epoch: 1765613000123 - 411 * 4294967296
  // = 381441467. From 2147483648 upwards the result turns negative.
  auto low = [] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ms)));
  };
  int32_t before = low();
  ZhugeUtil::InitSession();
  int32_t after = low();
  int32_t session = ZhugeUtil::SessionId();
  EXPECT_NE(session, 0);
  // Within the two readings (modulo the 32-bit wrap).
  EXPECT_LE(static_cast<uint32_t>(session - before), static_cast<uint32_t>(after - before));
  ZhugeUtil::InitSession();
  EXPECT_EQ(ZhugeUtil::SessionId(), session);
  EXPECT_EQ(ZhugeUtil::MakeEvent("x", nullptr, nullptr, 0).session, session);
}

}  // namespace
