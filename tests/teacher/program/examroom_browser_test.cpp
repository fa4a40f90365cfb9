// The exam room's browser windows in the real console: publishing from its
// menu item and the score review with its local proxy, a student's review
// login and the login situation, against the web and proxy stand-ins.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include <rapidjson/document.h>

#include "protocol/proxy.h"
#include "tests/support/tempdir.h"
#include "tests/teacher/network/support/fixture.h"
#include "tests/teacher/program/examroom_harness.h"

namespace {

namespace fs = std::filesystem;
using examroom_test::ExamRoom;

// Only exam 9001 (class 301) in exam mode.
constexpr const char* kOnly9001 = "DELETE FROM exams WHERE id <> 9001 AND client_type = 2;";

// One call a console page reported back to the stand-in.
struct Trace {
  std::string call;
  std::string args;
};

// A process that is gone or only waits to be reaped.
bool ProcessEnded(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// The number after key= in the proxy stand-in's record line; 0 when none.
long RecordNumber(const std::string& record, const std::string& key) {
  const size_t at = record.find(" " + key + "=");
  return at == std::string::npos ? 0 : std::atol(record.c_str() + at + key.size() + 2);
}

// The pages need the display: the console runs on it with the toolkit.
std::vector<std::string> DisplayEnv(std::vector<std::string> more = {}) {
  if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0') {
    more.push_back("UI_BACKEND=gtk");
    more.push_back(std::string("DISPLAY=") + display);
  }
  return more;
}

class ExamRoomBrowser : public ExamRoom {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no display (run under xvfb-run)";
  }

  // The stand-in serves the console's pages over plain HTTP as well; the
  // proxy stand-in sits beside the console and records how it was started.
  void StartPages() {
    ASSERT_TRUE(web_.Start({"--seed-sql", SeedFile()}, true, true));
    folder_ = std::make_unique<examroom_test::ConsoleFolder>(web_, console_test::FreePortRange());
    folder_->SetIni("history.ini", "login", "school_id", "1001");
    folder_->SetIni("history.ini", "login", "school_name", examroom_test::kSchool);
    folder_->SetIni("site.ini", "site", "page_site", web_.http_url());
    fs::copy_file(PROXY_STANDIN_PATH, folder_->File("vazezezu"));
  }

  std::string SeedFile() {
    const std::string path = sql_.path() + "/extra.sql";
    std::ofstream(path) << kOnly9001;
    return path;
  }

  std::string ProxyRecordPath() { return sql_.path() + "/proxy.txt"; }

  std::vector<Trace> Traces(const std::string& page) {
    std::vector<Trace> out;
    for (const std::string& line : web_.RecordLines()) {
      rapidjson::Document d;
      d.Parse(line.c_str());
      if (!d.IsObject() || !d.HasMember("path") || std::string(d["path"].GetString()) != "/exam/trace") continue;
      const auto& p = d["params"];
      if (!p.HasMember("page") || std::string(p["page"].GetString()) != page) continue;
      out.push_back(
          {p.HasMember("call") ? p["call"].GetString() : "", p.HasMember("args") ? p["args"].GetString() : ""});
    }
    return out;
  }

  bool WaitTrace(const std::string& page, const std::string& call) {
    return console_test::WaitUntil([&] {
      for (const Trace& t : Traces(page)) {
        if (t.call == call) return true;
      }
      return false;
    });
  }

  void Png(const std::string& window, const std::string& name) {
    const char* keep = std::getenv("VUDAZE_KEEP_PNG");
    const std::string folder = keep != nullptr && *keep != '\0' ? keep : folder_->path();
    EXPECT_TRUE(console_.Png(window, folder + "/" + name));
  }
};

TEST_F(ExamRoomBrowser, PublishOpensFromItsMenuItemWithTheTokenAndTheListIsAskedAgainWhenItCloses) {
  StartPages();
  SignIn(DisplayEnv());
  WaitListShown();
  const size_t lists = CallCount("getExamList");
  ASSERT_TRUE(console_.Click(list_, "createExamBtn"));
  const std::string publish = console_.WaitWindowWithSkin("cef_wnd.xml");
  ASSERT_FALSE(publish.empty());
  EXPECT_TRUE(console_.Visible(list_, "maskWrap"));
  ASSERT_TRUE(WaitTrace("publish", "bridge:loadEnd"));
  ASSERT_TRUE(WaitTrace("publish", "load"));
  for (const Trace& t : Traces("publish")) {
    if (t.call == "load") {
      EXPECT_EQ(t.args, "token");
    }
  }
  Png(publish, "examroom_publish.png");

  ASSERT_TRUE(console_.Click(publish, "closeBtn"));
  ASSERT_TRUE(console_.WaitClosed(publish));
  // Closed by the teacher over the exam list: the list is asked again and
  // its reply removes the mask.
  ASSERT_TRUE(console_test::WaitUntil([&] { return CallCount("getExamList") == lists + 1; }));
  WaitListShown();
  Exit();
}

TEST_F(ExamRoomBrowser, TheReviewRunsWithItsProxyTakesAStudentsLoginAndEndsTheProxyWhenItCloses) {
  StartPages();
  SignIn(DisplayEnv({"STANDIN_PROXY_RECORD=" + ProxyRecordPath()}));
  WaitListShown();
  const size_t lists = CallCount("getExamList");
  // In the page's list of his exams the teacher picks 期中口语考试.
  ASSERT_TRUE(console_test::Control(web_, R"({"review_pick":"9001"})"));
  ASSERT_TRUE(console_.Click(list_, "examMgrLookup"));
  const std::string review = console_.WaitWindowWithSkin("cef_consult_wnd.xml");
  ASSERT_FALSE(review.empty());

  // The proxy listens on every address on the first free port of 6000-6099
  // and has started its child.
  std::string record;
  ASSERT_TRUE(console_test::WaitUntil([&] {
    record = testsupport::ReadFile(ProxyRecordPath());
    return !record.empty();
  }));
  const long proxyPort = RecordNumber(record, "port");
  EXPECT_GE(proxyPort, 6000);
  EXPECT_LE(proxyPort, 6099);
  EXPECT_NE(record.find("args=-H 0.0.0.0 -p " + std::to_string(proxyPort)), std::string::npos) << record;
  const long proxy = RecordNumber(record, "pid");
  const long child = RecordNumber(record, "child");
  ASSERT_NE(proxy, 0);
  ASSERT_NE(child, 0);

  // checkData from the exam's page: the class arrived and nobody has
  // logged in yet.
  const std::regex bar("登录情况（(\\d+)/(\\d+)）");
  std::smatch m;
  std::string text;
  ASSERT_TRUE(console_test::WaitUntil([&] {
    text = console_.Text(review, "loginSituationBtn");
    return std::regex_match(text, m, bar) && m[2] != "0";
  })) << text;
  const std::string total = m[2];
  EXPECT_EQ(m[1], "0");

  // The teacher opens the review's login; a student logs in to the review
  // and is told where the proxy listens.
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(review, "setLoginBtn"); }));
  ASSERT_TRUE(console_.Click(review, "setLoginBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return !console_.Enabled(review, "setLoginBtn"); }));
  nettest::Student student;
  ASSERT_TRUE(student.Connect(std::stoi(folder_->Ini("history.ini", "config", "port"))));
  ASSERT_TRUE(student.Expect(TcpExamInfo).has_value());
  proto::LoginMsg login;
  login.type = TcpStuLogin;
  login.user_name = "s7001";
  login.password = "123456";
  student.Send(login.Encode());
  auto reply = student.Expect(TcpStuLogin);
  ASSERT_TRUE(reply);
  auto decoded = proto::LoginReply::Decode(*reply);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->ok) << decoded->message;
  EXPECT_EQ(decoded->login_type, 1);
  auto info = student.Expect(TcpProxyInfo);
  ASSERT_TRUE(info);
  EXPECT_EQ(proto::ProxyInfo::Decode(*info)->port, proxyPort);
  // With the proxy's address it enters the review.
  student.Send(nettest::Header(TcpStuConsultLogin, decoded->uid));
  EXPECT_TRUE(console_.WaitText(review, "loginSituationBtn", "登录情况（1/" + total + "）"));
  Png(review, "examroom_review.png");

  // The login situation lists the student who logged in.
  ASSERT_TRUE(console_.Click(review, "loginSituationBtn"));
  const std::string situation = console_.WaitWindowWithSkin("login_situation_wnd.xml");
  ASSERT_FALSE(situation.empty());
  EXPECT_TRUE(console_.WaitText(situation, "numLab", total + "人"));
  bool listed = false;
  for (const auto& row : console_.Rows(situation, "situationList")) {
    for (const auto& cell : row) listed = listed || cell == "张一";
  }
  EXPECT_TRUE(listed);
  Png(situation, "examroom_login_situation.png");
  ASSERT_TRUE(console_.Click(situation, "closeBtn"));
  ASSERT_TRUE(console_.WaitClosed(situation));

  // Closed by the teacher: the proxy and its child end, the list is asked
  // again.
  ASSERT_TRUE(console_.Click(review, "closeBtn"));
  ASSERT_TRUE(console_.WaitClosed(review));
  EXPECT_TRUE(console_test::WaitUntil([&] { return ProcessEnded(proxy) && ProcessEnded(child); }));
  ASSERT_TRUE(console_test::WaitUntil([&] { return CallCount("getExamList") == lists + 1; }));
  WaitListShown();
  Exit();
}

// The session asks the console to stop while a review is open: the console
// ends as after its own exit, and the review's proxy and its child with it.
TEST_F(ExamRoomBrowser, AStopWithTheReviewOpenEndsTheConsoleAndTheProxy) {
  StartPages();
  SignIn(DisplayEnv({"STANDIN_PROXY_RECORD=" + ProxyRecordPath()}));
  WaitListShown();
  ASSERT_TRUE(console_.Click(list_, "examMgrLookup"));
  ASSERT_FALSE(console_.WaitWindowWithSkin("cef_consult_wnd.xml").empty());
  std::string record;
  ASSERT_TRUE(console_test::WaitUntil([&] {
    record = testsupport::ReadFile(ProxyRecordPath());
    return !record.empty();
  }));
  const long proxy = RecordNumber(record, "pid");
  const long child = RecordNumber(record, "child");
  ASSERT_NE(proxy, 0);
  ASSERT_NE(child, 0);

  ASSERT_GT(console_.Pid(), 0);
  ASSERT_EQ(kill(console_.Pid(), SIGTERM), 0);
  EXPECT_EQ(console_.Wait(), 0);
  EXPECT_TRUE(console_test::WaitUntil([&] { return ProcessEnded(proxy) && ProcessEnded(child); }));
  EXPECT_NE(folder_->Logs().find("stop asked by the session"), std::string::npos);
}

}  // namespace
