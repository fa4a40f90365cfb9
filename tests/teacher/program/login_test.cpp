// The teacher's way through the login window against the web stand-in: the
// place picker, the form check, the sign-in request, what is remembered, the
// account list, the failure replies and the analytics event.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "teacher/database/database.h"
#include "tests/standins/web/client.h"
#include "tests/teacher/program/console_harness.h"

namespace {

using console_test::Console;
using console_test::ConsoleFolder;

constexpr const char* kLogin = "监考机";
constexpr const char* kPlace = "CPlaceWnd";
constexpr const char* kSchool = "海淀实验中学";
// Log text of the first exam room entry with the login window hidden. The run number is part of
// it, so a later entry would not match.
constexpr const char* kEnteredExamRoom = "RunExamRoomWindow run=1 loginVisible=0";

class ConsoleLogin : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(web_.Start(standinArgs_, true, false)); }

  // Starts the console and waits until its update check is over and the
  // classroom network listens.
  void StartConsole() {
    // Keeps a folder that RememberSchool or an earlier start already made, so seeded settings are
    // there when the console reads them.
    if (!folder_) folder_ = std::make_unique<ConsoleFolder>(web_, console_test::FreePortRange());
    ASSERT_TRUE(console_.Start(*folder_));
    ASSERT_TRUE(console_.WaitWindow(kLogin));
    ASSERT_TRUE(console_test::WaitIni(*folder_, "history.ini", "config", "port"));
  }

  void RememberSchool(const std::string& id, const std::string& name) {
    // The folder is made on first use, so this has to be called before StartConsole for the
    // console to start with a remembered school.
    if (!folder_) folder_ = std::make_unique<ConsoleFolder>(web_, console_test::FreePortRange());
    folder_->SetIni("history.ini", "login", "school_id", id);
    folder_->SetIni("history.ini", "login", "school_name", name);
  }

  // Clicks an item of the picker once its list holds it.
  void PickPlace(const std::string& name) {
    // Click fails while the item is not in the list yet, so repeating it also waits for the list
    // of the next level to load.
    ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Click(kPlace, name); })) << name;
  }

  // Types once the entries take typing (a closing pop-up may hold them a moment).
  void TypeAccount(const std::string& name, const std::string& password) {
    ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Type(kLogin, "nameEdit", name); }));
    ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Type(kLogin, "pwdEdit", password); }));
  }

  // Signs out of the exam room at once, back to the login window.
  bool EnteredExamRoom() {
    // Signing out is tried only once the log shows the entry. It acts on console_ alone, so a test
    // with a second Console has to sign that one out itself.
    return console_test::WaitUntil([&] { return folder_->Logs().find(kEnteredExamRoom) != std::string::npos; }) &&
           console_test::SignOutOfExamRoom(console_);
  }

  // Ends the console from the login window and expects exit code 0. A test that has been in the
  // exam room must sign out first.
  void Close() {
    ASSERT_TRUE(console_.Click(kLogin, "closeBtn"));
    EXPECT_EQ(console_.Wait(), 0);
  }

  std::vector<std::string> standinArgs_;
  standin_test::WebStandin web_;
  std::unique_ptr<ConsoleFolder> folder_;
  Console console_;
};

TEST_F(ConsoleLogin, PlacePickerWalksProvinceCityBoroughAndSchool) {
  StartConsole();
  ASSERT_TRUE(console_.Click(kLogin, "selectBtn"));
  ASSERT_TRUE(console_.WaitWindow(kPlace));
  // While the picker is open the second select button is disabled; it is enabled again below, once
  // the picker has gone.
  EXPECT_FALSE(console_.Enabled(kLogin, "selectBtn2"));

  PickPlace("北京市");
  EXPECT_EQ(console_.Text(kLogin, "selectBtn"), "北京市");
  EXPECT_FALSE(console_.Visible(kLogin, "selectLab"));
  PickPlace("北京市市辖区");
  EXPECT_EQ(console_.Text(kLogin, "selectBtn"), "北京市/北京市市辖区");
  PickPlace("海淀区");
  EXPECT_EQ(console_.Text(kLogin, "selectBtn"), "北京市/北京市市辖区/海淀区");
  PickPlace(kSchool);
  EXPECT_EQ(console_.Text(kLogin, "selectBtn"), kSchool);
  EXPECT_TRUE(console_.WaitWindow(kPlace, false));
  EXPECT_TRUE(console_.Enabled(kLogin, "selectBtn2"));

  auto param = [&](const char* call, const char* key) {
    auto lines = console_test::CallRecords(web_, call);
    return lines.empty() ? std::string("<none>") : console_test::RecordParam(lines.back(), key);
  };
  // One request for the whole walk: going down the levels does not fetch the provinces again.
  EXPECT_EQ(console_test::CallRecords(web_, "getProvinceList").size(), 1u);
  // Each request carries the id of the place picked one level above: 11 for 北京市, then 1101, then
  // 110108.
  EXPECT_EQ(param("getCityList", "province_id"), "11");
  EXPECT_EQ(param("getBoroughList", "city_id"), "1101");
  EXPECT_EQ(param("getSchoolList", "borough_id"), "110108");
  Close();
}

TEST_F(ConsoleLogin, BoroughWithoutSchoolsKeepsThePickerOpen) {
  StartConsole();
  ASSERT_TRUE(console_.Click(kLogin, "selectBtn"));
  PickPlace("上海市");
  PickPlace("上海市市辖区");
  PickPlace("徐汇区");
  // The picker is open before this request anyway, so checking that it stays open means something
  // only after the school list was asked for.
  ASSERT_TRUE(console_test::WaitUntil([&] { return !console_test::CallRecords(web_, "getSchoolList").empty(); }));
  EXPECT_TRUE(console_.WaitWindow(kPlace, true));
  EXPECT_EQ(console_.Text(kLogin, "selectBtn"), "上海市/上海市市辖区/徐汇区");
  // Without a school the form still asks for one.
  TypeAccount("teacher1", "123456");
  ASSERT_TRUE(console_.Click(kLogin, "loginBtn"));
  EXPECT_EQ(console_.Text(kLogin, "errLab"), "请选择学校");
  Close();
}

TEST_F(ConsoleLogin, FormCheckAsksForEachLevelInTurn) {
  StartConsole();
  TypeAccount("teacher1", "123456");
  ASSERT_TRUE(console_.Click(kLogin, "loginBtn"));
  EXPECT_EQ(console_.Text(kLogin, "errLab"), "请选择省份");
  EXPECT_TRUE(console_.Enabled(kLogin, "loginBtn"));

  ASSERT_TRUE(console_.Click(kLogin, "selectBtn"));
  // Each pick is paired with the text for the next level still missing: after 北京市 the form asks
  // for the city, after 海淀区 for the school.
  const std::pair<const char*, const char*> steps[] = {
      {"北京市", "请选择城市"}, {"北京市市辖区", "请选择区县"}, {"海淀区", "请选择学校"}};
  for (const auto& [place, text] : steps) {
    PickPlace(place);
    ASSERT_TRUE(console_.Click(kLogin, "loginBtn"));
    EXPECT_EQ(console_.Text(kLogin, "errLab"), text) << "after " << place;
    EXPECT_TRUE(console_.Enabled(kLogin, "loginBtn"));
  }
  // Four clicks on the login button so far, one before the picker and three in the loop, and none
  // reached the service: the form check stops them in the console.
  EXPECT_TRUE(console_test::CallRecords(web_, "loginuser").empty());

  // Either entry emptied disables the button.
  ASSERT_TRUE(console_.Type(kLogin, "nameEdit", ""));
  EXPECT_FALSE(console_.Enabled(kLogin, "loginBtn"));
  ASSERT_TRUE(console_.Type(kLogin, "nameEdit", "teacher1"));
  EXPECT_TRUE(console_.Enabled(kLogin, "loginBtn"));
  ASSERT_TRUE(console_.Type(kLogin, "pwdEdit", ""));
  EXPECT_FALSE(console_.Enabled(kLogin, "loginBtn"));
  Close();
}

TEST_F(ConsoleLogin, SignInSendsTheNameWithoutSpacesAndTheDigestAndRemembersTheAccount) {
  StartConsole();
  ASSERT_TRUE(console_.Click(kLogin, "selectBtn"));
  for (const char* place : {"北京市", "北京市市辖区", "海淀区", kSchool}) PickPlace(place);
  // Picking the school closes the picker; the login window takes input again
  // once it is gone.
  ASSERT_TRUE(console_.WaitWindow(kPlace, false));
  // Spaces in front, inside and behind: "  tea cher1 " has to arrive, and be remembered, as
  // "teacher1".
  TypeAccount("  tea cher1 ", "123456");
  ASSERT_TRUE(console_.Click(kLogin, "loginBtn"));
  ASSERT_TRUE(EnteredExamRoom());

  auto lines = console_test::CallRecords(web_, "loginuser");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(console_test::RecordParam(lines[0], "user_name"), "teacher1");
  EXPECT_EQ(console_test::RecordParam(lines[0], "password"), standin_test::kPasswordMd5);
  EXPECT_EQ(console_test::RecordParam(lines[0], "school_id"), "1001");
  EXPECT_EQ(folder_->Ini("history.ini", "login", "school_id"), "1001");
  EXPECT_EQ(folder_->Ini("history.ini", "login", "school_name"), kSchool);
  EXPECT_EQ(folder_->Ini("history.ini", "login", "teacher_name"), "teacher1");
  EXPECT_TRUE(std::filesystem::exists(folder_->File("PictureDownload/5001.png")));

  // Back from the exam room: a new password is needed.
  ASSERT_TRUE(console_.WaitText(kLogin, "loginBtn", "登录"));
  // The password entry comes back empty, and an empty entry keeps the button disabled even though
  // the name is still there.
  EXPECT_FALSE(console_.Enabled(kLogin, "loginBtn"));
  EXPECT_EQ(console_.Text(kLogin, "pwdEdit"), "");
  EXPECT_TRUE(console_.Visible(kLogin, "nameBtn"));
  Close();

  // Read after the console has ended, so output written while closing is searched too. Neither the
  // token nor the password digest may appear in it.
  const std::string logs = folder_->Logs() + folder_->ReadText("console.out");
  EXPECT_EQ(logs.find(standin_test::kTeacherToken), std::string::npos);
  EXPECT_EQ(logs.find(standin_test::kPasswordMd5), std::string::npos);

  // Next start: the school and the name come back, the account is listed
  // and picking it fills the name; the remembered school passes the check.
  Console next;
  // A new process on the same folder; the first one has already exited in Close(), and only what
  // it stored there carries over.
  ASSERT_TRUE(next.Start(*folder_));
  ASSERT_TRUE(next.WaitWindow(kLogin));
  ASSERT_TRUE(next.WaitText(kLogin, "selectBtn", kSchool));
  EXPECT_FALSE(next.Visible(kLogin, "selectLab"));
  EXPECT_EQ(next.Text(kLogin, "nameEdit"), "teacher1");
  ASSERT_TRUE(next.Visible(kLogin, "nameBtn"));
  // Overwrites the remembered name, so that "teacher1" further down can only come from picking the
  // account.
  ASSERT_TRUE(next.Type(kLogin, "nameEdit", "x"));
  ASSERT_TRUE(next.Click(kLogin, "nameBtn"));
  ASSERT_TRUE(next.WaitWindow("CUserWnd"));
  EXPECT_EQ(next.Rows("CUserWnd", "nameList"), (std::vector<std::vector<std::string>>{{"王老师", "teacher1"}}));
  ASSERT_TRUE(next.Click("CUserWnd", "item"));
  EXPECT_EQ(next.Text(kLogin, "nameEdit"), "teacher1");
  EXPECT_TRUE(next.WaitWindow("CUserWnd", false));
  ASSERT_TRUE(console_test::WaitIni(*folder_, "history.ini", "config", "port"));
  ASSERT_TRUE(next.Type(kLogin, "pwdEdit", "123456"));
  ASSERT_TRUE(next.Click(kLogin, "loginBtn"));
  EXPECT_TRUE(console_test::WaitUntil([&] { return console_test::CallRecords(web_, "loginuser").size() == 2; }));
  ASSERT_TRUE(console_test::SignOutOfExamRoom(next));
  ASSERT_TRUE(next.WaitText(kLogin, "loginBtn", "登录"));
  ASSERT_TRUE(next.Click(kLogin, "closeBtn"));
  EXPECT_EQ(next.Wait(), 0);
}

TEST_F(ConsoleLogin, EleventhAccountPushesOutTheOldest) {
  RememberSchool("1001", kSchool);
  {
    // Seeded before the console starts and closed again at the end of the block. RememberSchool
    // above has already made the folder this opens.
    CDatabase db;
    ASSERT_TRUE(db.Open(folder_->path()));
    // Fills the list with user1 to user10, inserted oldest first. Signing in as teacher2 is the
    // eleventh account, so user1 drops out and ten rows remain, from teacher2 at the front to
    // user2 at the back.
    for (int i = 1; i <= 10; ++i) {
      const std::string n = std::to_string(i);
      ASSERT_TRUE(
          db.InsertUserRecords(UserData(std::to_string(6000 + i), "user" + n, "老师" + n, "defaultsPicture.jpg")));
    }
    db.Close();
  }
  StartConsole();
  TypeAccount("teacher2", "123456");
  ASSERT_TRUE(console_.Click(kLogin, "loginBtn"));
  ASSERT_TRUE(EnteredExamRoom());
  ASSERT_TRUE(console_.WaitText(kLogin, "loginBtn", "登录"));
  ASSERT_TRUE(console_.Click(kLogin, "nameBtn"));
  ASSERT_TRUE(console_.WaitWindow("CUserWnd"));
  auto rows = console_.Rows("CUserWnd", "nameList");
  // Has to be an assertion that stops the test, because front() and back() below need a list that
  // is not empty.
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows.front(), (std::vector<std::string>{"李老师", "teacher2"}));
  EXPECT_EQ(rows.back(), (std::vector<std::string>{"老师2", "user2"}));
  for (const auto& row : rows) EXPECT_NE(row[1], "user1");
  Close();
}

TEST_F(ConsoleLogin, EnterSignsInAndTheLoginEventReachesTheSink) {
  RememberSchool("1001", kSchool);
  StartConsole();
  TypeAccount("teacher1", "123456");
  // Key 13 is Enter. The raw request is used so that the console's answer to it can be checked as
  // well.
  ASSERT_EQ(console_.Request("{\"op\":\"key\",\"window\":\"监考机\",\"key\":13}"), "{\"ok\":true}");
  ASSERT_TRUE(EnteredExamRoom());
  EXPECT_EQ(console_test::CallRecords(web_, "loginuser").size(), 1u);

  std::vector<std::string> events;
  ASSERT_TRUE(console_test::WaitUntil([&] {
    // Each try reads all the records again, so the list is emptied first; otherwise an event could
    // be counted once per try.
    events.clear();
    for (const std::string& line : web_.RecordLines()) {
      if (line.find("\"role\":\"analytics\"") != std::string::npos) events.push_back(line);
    }
    return !events.empty();
  }));
  ASSERT_EQ(events.size(), 1u);
  const std::string data = console_test::RecordParam(events[0], "data");
  // The whole text has to match, so an added, missing or reordered field fails the test. Only the
  // time, the session number, which may be negative, and the did value are left open; did is
  // captured for the check below.
  const std::regex expected(
      R"re(\{"ak":"9f0c27d4e815b3a6c7e02f49d1b8a563","dt":"evt","pl":"js","pr":\{"\$ct":[0-9]{13},)re"
      R"re("\$eid":"Invigilator click \[login\] for statistics","\$cuid":"5001","\$sid":-?[0-9]+,)re"
      R"re("\$vn":"Zuvuva_v3\.2\.5","\$os":"windows","学校id":"1001"\},"usr":\{"did":"([^"]*)"\}\})re");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(data, match, expected)) << data;
  EXPECT_EQ(match[1].str().find("tk5001"), std::string::npos);
  Close();
}

// While the sign-in waits for its reply (held by the service), typing again
// does not enable the button, neither a click nor Enter sends a second
// request, and exactly one exam room opens.
class ConsoleLoginSlowReply : public ConsoleLogin {
 protected:
  ConsoleLoginSlowReply() { standinArgs_ = {"--fault", "hold:loginuser:1"}; }
};

TEST_F(ConsoleLoginSlowReply, ASignInInProgressTakesNoSecondClick) {
  RememberSchool("1001", kSchool);
  StartConsole();
  TypeAccount("teacher1", "123456");
  ASSERT_TRUE(console_.Click(kLogin, "loginBtn"));
  // From here until ReleaseOne the request is known to be at the service without a reply, so all
  // the steps between fall within the sign-in.
  ASSERT_TRUE(console_test::WaitHeld(web_, "loginuser"));
  ASSERT_TRUE(console_.WaitText(kLogin, "loginBtn", "正在登录..."));
  // Both calls change the text and leave the entry filled, which outside a sign-in enables the
  // button.
  ASSERT_TRUE(console_.Type(kLogin, "pwdEdit", "1234567"));
  ASSERT_TRUE(console_.Type(kLogin, "pwdEdit", "123456"));
  EXPECT_FALSE(console_.Enabled(kLogin, "loginBtn"));
  EXPECT_FALSE(console_.Click(kLogin, "loginBtn"));
  // The key's result is not checked here; the unchanged button text and the request count after
  // the release show that it did nothing.
  console_.Key(kLogin, 13);
  EXPECT_EQ(console_.Text(kLogin, "loginBtn"), "正在登录...");
  ASSERT_TRUE(console_test::ReleaseOne(web_, "loginuser"));

  ASSERT_TRUE(console_test::WaitUntil([&] { return folder_->Logs().find(kEnteredExamRoom) != std::string::npos; }));
  EXPECT_EQ(console_test::CallRecords(web_, "loginuser").size(), 1u);
  ASSERT_TRUE(console_test::SignOutOfExamRoom(console_));
  ASSERT_TRUE(console_.WaitText(kLogin, "loginBtn", "登录"));
  EXPECT_EQ(folder_->Logs().find("RunExamRoomWindow run=2"), std::string::npos);
  // Counted again after the return to the login window, to catch a second request that was only
  // delayed until the first one finished.
  EXPECT_EQ(console_test::CallRecords(web_, "loginuser").size(), 1u);
  Close();
}

// A refused sign-in shows its text and lets the teacher try again.
struct FailureCase {
  // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::vector<std::string> standinArgs;
  const char* schoolId;
  const char* user;
  const char* password;
  const char* text;
};

// gtest finds this by argument-dependent lookup and prints the case by its name instead of dumping
// the bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ConsoleLoginFailure : public ConsoleLogin, public ::testing::WithParamInterface<FailureCase> {
 protected:
  void SetUp() override {
    standinArgs_ = GetParam().standinArgs;
    ConsoleLogin::SetUp();
  }
};

TEST_P(ConsoleLoginFailure, ShowsTheTextAndEnablesTheButtonAgain) {
  const FailureCase& c = GetParam();
  RememberSchool(c.schoolId, "某学校");
  StartConsole();
  TypeAccount(c.user, c.password);
  ASSERT_TRUE(console_.Click(kLogin, "loginBtn"));
  // The reply arrives some time after the click, so the text is waited for; on failure the text
  // actually shown is printed.
  ASSERT_TRUE(console_.WaitText(kLogin, "errLab", c.text)) << console_.Text(kLogin, "errLab");
  EXPECT_EQ(console_.Text(kLogin, "loginBtn"), "登录");
  EXPECT_TRUE(console_.Enabled(kLogin, "loginBtn"));
  // Searched without a run number, so an exam room opened on any run would fail the case.
  EXPECT_EQ(folder_->Logs().find("RunExamRoomWindow"), std::string::npos);
  Close();
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ConsoleLoginFailure,
    ::testing::Values(
        FailureCase{"WrongPassword", {}, "1001", "teacher1", "654321", "用户名或密码错误，请检查后重试"},
        FailureCase{"SharedNameAndPassword", {}, "1001", "dupteacher", "123456", "用户名密码重复，请先修改密码"},
        FailureCase{"ServiceText", {}, "999", "teacher1", "123456", "学校不存在"},
        FailureCase{
            "ServiceFailure", {"--fault", "fail:loginuser"}, "1001", "teacher1", "123456", "登录失败，请重新登录"},
        FailureCase{"NotJson", {"--fault", "nonjson:loginuser"}, "1001", "teacher1", "123456", "登录失败，请重新登录"},
        FailureCase{
            "ConnectionDropped", {"--fault", "drop:loginuser"}, "1001", "teacher1", "123456", "登录失败，请重新登录"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace
