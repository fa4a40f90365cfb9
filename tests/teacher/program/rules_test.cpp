// The login slice's own rules, without windows: the update reply and the
// decision it leads to, the typed texts, the login reply's outcome, the
// teacher's place, the avatar's file name, the place lists and their
// layout, the account list's height and the machine identity.
#include <gtest/gtest.h>

#include "teacher/program/loginreply.h"
#include "teacher/program/placewnd.h"
#include "teacher/program/startup.h"
#include "teacher/replies/updatecheck.h"
#include "teacher/program/userwnd.h"

namespace {

constexpr const char* kInstalled = "Zuvuva_v3.2.5";

TEST(UpdateReply, ReadsTheSixMembers) {
  const UpdateInfo info = ParseCheckUpdateJson(
      R"({"status":0,"data":{"force_update":true,"teacher_version":"v2","student_version":"s2",)"
      R"("teacher_url":"https://h/t.zip","student_url":"https://h/s.zip","description":"一\n二"}})");
  EXPECT_TRUE(info.forceUpdate);
  EXPECT_EQ(info.teacherVersion, "v2");
  EXPECT_EQ(info.studentVersion, "s2");
  EXPECT_EQ(info.teacherUrl, "https://h/t.zip");
  EXPECT_EQ(info.studentUrl, "https://h/s.zip");
  EXPECT_EQ(info.description, "一\n二");
}

TEST(UpdateReply, MalformedRepliesGiveTheDefaults) {
  for (const char* reply : {"", "<html>", "[1,2]", R"({"status":0})", R"({"status":0,"data":"x"})",
                            R"({"status":0,"data":{"force_update":"yes","teacher_version":7}})"}) {
    const UpdateInfo info = ParseCheckUpdateJson(reply);
    EXPECT_FALSE(info.forceUpdate) << reply;
    EXPECT_EQ(info.teacherVersion, "") << reply;
    EXPECT_EQ(info.teacherUrl, "") << reply;
  }
}

struct OfferCase {
  const char* name;
  UpdateInfo info;
  bool offered;
  std::vector<std::string> kinds;
};

TEST(UpdateDecision, OfferAndDownloadList) {
  const OfferCase cases[] = {
      {"same versions", {false, kInstalled, kInstalled, "u1", "u2", ""}, false, {}},
      {"no package address", {false, "v9", "s9", "", "", ""}, false, {}},
      {"reply without data", {}, false, {}},
      {"console only", {false, "v9", kInstalled, "u1", "", ""}, true, {"teacher"}},
      {"student only", {false, kInstalled, "s9", "", "u2", ""}, true, {"student"}},
      {"both, console first", {true, "v9", "s9", "u1", "u2", ""}, true, {"teacher", "student"}},
  };
  for (const OfferCase& c : cases) {
    EXPECT_EQ(UpdateOffered(kInstalled, kInstalled, c.info), c.offered) << c.name;
    if (!c.offered) continue;
    std::vector<std::string> kinds;
    for (const UpdateItem& item : BuildDownloadList(kInstalled, kInstalled, c.info)) kinds.push_back(item.kind);
    EXPECT_EQ(kinds, c.kinds) << c.name;
  }
}

TEST(UpdateDecision, InstallerArgumentsCarryHandleAndPackageAddress) {
  EXPECT_EQ(InstallerArguments(123456789012ULL, "https://h/files/update/teacher.zip"),
            (std::vector<std::string>{"hwnd:123456789012", "zip:https://h/files/update/teacher.zip"}));
}

TEST(LoginText, SpacesGoEverywhereOtherBlanksOnlyAtTheEnds) {
  EXPECT_EQ(PrepareLoginText("  tea cher 1  "), "teacher1");
  EXPECT_EQ(PrepareLoginText("\t\nname\r\n"), "name");
  EXPECT_EQ(PrepareLoginText("a\tb"), "a\tb");
  EXPECT_EQ(PrepareLoginText("   "), "");
}

TEST(LoginReply, OutcomeOfEachReply) {
  struct Case {
    const char* reply;
    bool success;
    const char* text;
  };
  const Case cases[] = {
      {"", false, "登录失败，请重新登录"},
      {"not json", false, "登录失败，请重新登录"},
      {R"({"status":1,"data":{"error_mess":"x"}})", false, "登录失败，请重新登录"},
      {R"({"status":"0","data":{}})", false, "登录失败，请重新登录"},
      {R"({"status":0,"data":{"login":false,"error_mess":"用户名或者密码错误"}})", false,
       "用户名或密码错误，请检查后重试"},
      {R"({"status":0,"data":{"login":false,"user_list":[]}})", false, "用户名密码重复，请先修改密码"},
      {R"({"status":0,"data":{"login":false,"error_mess":"学校不存在"}})", false, "学校不存在"},
      {R"({"status":0,"data":null})", false, "error"},
      {R"({"status":0,"data":{"login":true,"user_info":{"uid":5001,"token":"t"}}})", true, ""},
  };
  for (const Case& c : cases) {
    const LoginOutcome outcome = JudgeLoginReply(c.reply);
    EXPECT_EQ(outcome.success, c.success) << c.reply;
    EXPECT_EQ(outcome.errorText, c.text) << c.reply;
  }
}

TEST(LoginReply, PlaceOfTheTeacher) {
  const PlaceInfo place = ParsePlaceInfoJson(
      R"({"status":0,"data":{"place_info":{"type":2,"section_id":"3","province_id":"11","city_id":1101,)"
      R"("borough_id":"110108","section_name":"初中","province_name":"北京市","city_name":"北京市市辖区",)"
      R"("borough_name":"海淀区"}}})");
  EXPECT_EQ(place.type, 2);
  EXPECT_EQ(place.section_id, 3);
  EXPECT_EQ(place.province_id, 11);
  EXPECT_EQ(place.city_id, 1101);
  EXPECT_EQ(place.borough_id, 110108);
  EXPECT_EQ(place.province_name, "北京市");
  EXPECT_EQ(place.city_name, "北京市市辖区");
  EXPECT_EQ(place.borough_name, "海淀区");

  const PlaceInfo none = ParsePlaceInfoJson(R"({"status":0,"data":{"user_info":{}}})");
  EXPECT_EQ(none.province_id, 0);
  EXPECT_EQ(none.city_name, "");
}

TEST(AvatarName, OnlyASafeNameReachesThePictureFolder) {
  struct Case {
    const char* uid;
    const char* url;
    const char* name;
  };
  const Case cases[] = {
      {"5001", "https://img.example.cn/a.b/pic.png", "5001.png"},
      {"5001", "https://img.example.cn/files/avatar/5001.JPEG", "5001.JPEG"},
      {"5001", "https://img.example.cn/a.b/pic", "5001.jpg"},    // the tail is "b/pic"
      {"5001", "https://h/x.png?sig=1/../../evil", "5001.jpg"},  // not a plain extension
      {"5001", "https://h/x.verylongext", "5001.jpg"},
      {"../5001", "https://h/x.png", ""},
      {"", "https://h/x.png", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(AvatarFileName(c.uid, c.url), c.name) << c.uid << " " << c.url;
}

TEST(PlaceLists, ProvincesGoIntoLetterGroupsAndBadElementsAreLeftOut) {
  const auto items = CPlaceWnd::ParseProvinceList(
      R"({"status":0,"data":[{"key":"B","id":"11","name":"北京市"},{"key":"S","id":"31","name":"上海市"},)"
      R"({"key":"a","id":"1","name":"小写"},{"key":"","id":"2","name":"空"},{"key":"5","id":"3","name":"数字"},)"
      R"({"key":"C","id":"50","name":"重庆市"},{"key":"H","id":9,"name":"数字编号"},{"key":"Z","id":"4","name":"浙江省"}]})");
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].tag, 100);
  EXPECT_EQ(items[1].tag, 300);
  EXPECT_EQ(items[2].tag, 101);
  EXPECT_EQ(items[3].tag, 400);
  EXPECT_EQ(items[3].name, "浙江省");
  EXPECT_EQ(items[3].id, "4");
}

TEST(PlaceLists, OtherLevelsTakeTheirIndexAndAnythingElseIsEmpty) {
  const auto cities = CPlaceWnd::ParseList(R"({"status":0,"data":[{"id":"1","name":"甲"},{"id":"2","name":"乙"}]})", 1);
  ASSERT_EQ(cities.size(), 2u);
  EXPECT_EQ(cities[0].tag, 1000);
  EXPECT_EQ(cities[1].tag, 1001);
  EXPECT_EQ(CPlaceWnd::ParseList(R"({"status":0,"data":[{"id":"1","name":"甲"}]})", 3)[0].tag, 3000);
  for (const char* reply : {"", "[]", R"({"status":0})", R"({"status":0,"data":{}})"}) {
    EXPECT_TRUE(CPlaceWnd::ParseList(reply, 2).empty()) << reply;
  }
}

TEST(PlaceLayout, ProvinceGroupsEachStartANewRow) {
  std::vector<PlaceItem> items;
  for (int group = 1; group <= 4; ++group) items.push_back({group * 100, "1", "北京市"});
  const PlaceLayout layout = CPlaceWnd::LayoutProvinces(items);
  ASSERT_EQ(layout.positions.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(layout.positions[i].x, 56);
    EXPECT_EQ(layout.positions[i].y, static_cast<long>(43 * i));
  }
  EXPECT_EQ(layout.labelTops, (std::array<long, 3>{49, 92, 135}));
  EXPECT_EQ(layout.height, 129 + 110);
}

TEST(PlaceLayout, RowsWrapAtTheListWidth) {
  // "北京市" is 6 GBK bytes: 52 pixels wide.
  EXPECT_EQ(CPlaceWnd::ItemWidth("北京市"), 52);
  // Provinces wrap once x + width passes 264, cities and boroughs 270.
  std::vector<PlaceItem> provinces(5, PlaceItem{100, "1", "北京市"});
  const PlaceLayout p = CPlaceWnd::LayoutProvinces(provinces);
  EXPECT_EQ(p.positions[2].x, 164);
  EXPECT_EQ(p.positions[2].y, 0);
  EXPECT_EQ(p.positions[3].x, 56);  // 218 + 52 > 264
  EXPECT_EQ(p.positions[3].y, 27);
  EXPECT_EQ(p.positions[4].x, 110);
  EXPECT_EQ(p.height, 27 + 110);

  std::vector<PlaceItem> cities(5, PlaceItem{1000, "1", "北京市"});
  const PlaceLayout c = CPlaceWnd::LayoutFlow(cities);
  EXPECT_EQ(c.positions[3].x, 182);  // 182 + 52 still fits in 270
  EXPECT_EQ(c.positions[3].y, 0);
  EXPECT_EQ(c.positions[4].x, 20);  // 236 + 52 does not
  EXPECT_EQ(c.positions[4].y, 27);
  EXPECT_EQ(c.height, 27 + 110);
}

TEST(PlaceLayout, SchoolTabGrowsToItsLimit) {
  EXPECT_EQ(CPlaceWnd::SchoolTabHeight(1), 110);
  EXPECT_EQ(CPlaceWnd::SchoolTabHeight(8), 299);
  EXPECT_EQ(CPlaceWnd::SchoolTabHeight(9), 326);
  EXPECT_EQ(CPlaceWnd::SchoolTabHeight(30), 326);
}

TEST(AccountList, HeightAndPictures) {
  EXPECT_EQ(CUserWnd::ListHeight(0), 0);
  EXPECT_EQ(CUserWnd::ListHeight(1), 64);
  EXPECT_EQ(CUserWnd::ListHeight(3), 192);
  EXPECT_EQ(CUserWnd::ListHeight(4), 224);
  EXPECT_EQ(CUserWnd::ListHeight(10), 224);
  EXPECT_EQ(CUserWnd::AvatarPath("/c", "defaultsPicture.jpg"), "/c/res/img/defaultsPicture.jpg");
  EXPECT_EQ(CUserWnd::AvatarPath("/c", "5001.png"), "/c/PictureDownload/5001.png");
}

TEST(MachineIdentity, FirstAdapterWithAnAddressGivesTheMac) {
  std::vector<NetworkInfo> adapters = {{"a", "eth0", "00-11-22-33-44-55", "0.0.0.0", "", ""},
                                       {"b", "eth1", "66-77-88-99-AA-BB", "10.0.0.2", "", ""},
                                       {"c", "eth2", "CC-DD-EE-FF-00-11", "10.0.0.3", "", ""}};
  EXPECT_EQ(PickPcMac(adapters), "66-77-88-99-AA-BB");
  adapters.resize(1);
  EXPECT_EQ(PickPcMac(adapters), "");
}

// The close's box names what closing loses and what becomes of it: the
// packages stay in the upload folder, only the upload list loses them.
TEST(OwedAtClose, TheBoxTellsWhatIsLost) {
  struct Case {
    OwedRecords owed;
    const char* told;
  };
  const Case cases[] = {
      {{0, 0, 0}, ""},
      {{0, 2, 3},
       "考生记录2条、答案包记录3条未能写入本地数据库（磁盘已满）。确定：重试写入；取消：退出，考生的交卷等状态将丢失；"
       "上传列表将不再列出这些答案包（答案包文件仍在上传文件夹中）。"},
      {{1, 0, 0}, "考试记录1条未能写入本地数据库（磁盘已满）。确定：重试写入；取消：退出，考试的状态将丢失。"},
  };
  for (const Case& c : cases) EXPECT_EQ(OwedAtCloseText(c.owed, DbTrouble::kDiskFull), c.told);
}

// The end of a session that history.ini keeps is written at the next start:
// closing does not lose it. Any other exam record owed is lost.
TEST(OwedAtClose, ASessionsEndThatTheHistoryKeepsIsNotLost) {
  SavedExamSettings saved;
  saved.examId = "9001";
  saved.overExamNo = "no1";
  saved.overStatus = 5;
  saved.overExamNum = 2;
  auto record = [](int32_t id, const char* examNo, int32_t status, int32_t session) {
    ExamData e;
    e.exam_id = id;
    e.exam_no = examNo;
    e.exam_status = status;
    e.exam_num = session;
    return e;
  };
  EXPECT_EQ(ExamRecordsLostAtClose({record(9001, "no1", 5, 2)}, saved), 0u);
  EXPECT_EQ(ExamRecordsLostAtClose({record(9001, "no1", 3, 1), record(9002, "no1", 5, 2)}, saved), 2u);
  EXPECT_EQ(ExamRecordsLostAtClose({record(9001, "no1", 5, 2)}, SavedExamSettings()), 1u);
}

TEST(Edition, FirstRunningConsoleDecides) {
  EXPECT_EQ(EditionOf({}), 0);
  EXPECT_EQ(EditionOf({"Vureziva"}), 1);
  EXPECT_EQ(EditionOf({"Teacher", "Vureziva"}), 2);
  EXPECT_EQ(EditionOf({"Vureziva2"}), 0);
}

}  // namespace
