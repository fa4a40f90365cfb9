// The exam-room window of the real console: signing in opens it, its exam
// list, entering an exam with the paper download, the detail page, the
// leave checks, the title-bar menus and the network label.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <csignal>
#include <fstream>
#include <iterator>

#include <rapidjson/document.h>

#include "teacher/database/database.h"
#include "tests/teacher/database/fileholder.h"
#include "tests/support/repeating.h"
#include "tests/support/tempdir.h"
#include "tests/teacher/dialogs/xlsx_reader.h"
#include "tests/teacher/program/examroom_harness.h"
#include "tests/teacher/program/harness_machines.h"

namespace {

using examroom_test::Console;
using examroom_test::ExamRoom;
using examroom_test::kListSkin;
using examroom_test::kLogin;
using examroom_test::kPopSkin;

// The "rect" of an answer ([x, y, w, h]); empty when it has none.
std::vector<int> RectOf(const std::string& answer, const std::string& hwnd = "") {
  rapidjson::Document doc;
  doc.Parse(answer.c_str());
  if (doc.HasParseError() || !doc.IsObject()) return {};
  const rapidjson::Value* holder = &doc;
  if (!hwnd.empty() && doc.HasMember("windows")) {
    holder = nullptr;
    for (const auto& w : doc["windows"].GetArray()) {
      if ("#" + std::to_string(w["hwnd"].GetInt64()) == hwnd) holder = &w;
    }
  }
  if (!holder || !holder->HasMember("rect")) return {};
  std::vector<int> rect;
  for (const auto& v : (*holder)["rect"].GetArray()) rect.push_back(v.GetInt());
  return rect;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Only exam 9001 (class 301: four students) in exam mode.
constexpr const char* kOnly9001 = "DELETE FROM exams WHERE id <> 9001 AND client_type = 2;";

TEST_F(ExamRoom, SignInShowsTheTeacherAndTheSortedListAndTheModeSwitchAsksAgain) {
  StartWeb();
  SignIn();
  WaitListShown();
  EXPECT_EQ(console_.Text(list_, "teacherLab"), "王老师");
  EXPECT_EQ(console_.Text(list_, "placeLab"), "北京市市辖区");
  // Start times ascending (the ended exam started two days ago), equal
  // starts by end time and then in reply order; the unified exam is marked.
  EXPECT_EQ(ExamTitles(), (std::vector<std::string>{"已结束考试", "期中口语考试", "【统考】区统考", "资源准备中考试"}));
  auto calls = console_test::CallRecords(web_, "getExamList");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(console_test::RecordParam(calls[0], "client_type"), "2");
  EXPECT_EQ(console_test::RecordParam(calls[0], "school_id"), "1001");
  EXPECT_TRUE(console_test::WaitUntil([&] { return CallCount("statisticuse") == 1; }));

  ASSERT_TRUE(console_.Click(list_, "examPracticeBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return CallCount("getExamList") == 2; }));
  WaitListShown();
  EXPECT_EQ(console_test::RecordParam(console_test::CallRecords(web_, "getExamList")[1], "client_type"), "3");
  EXPECT_TRUE(console_test::WaitUntil([&] { return ExamTitles() == std::vector<std::string>{"听说训练一"}; }));
  EXPECT_EQ(console_.Text(list_, "typeBtn"), "什么是训练模式？");

  ASSERT_TRUE(console_.Click(list_, "refreshBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return CallCount("getExamList") == 3; }));
  WaitListShown();
  EXPECT_EQ(ExamTitles(), (std::vector<std::string>{"听说训练一"}));
  Exit();
}

TEST_F(ExamRoom, AnEmptyListShowsItsPicture) {
  StartWeb("DELETE FROM exams;");
  SignIn();
  WaitListShown();
  EXPECT_TRUE(console_.Visible(list_, "examEmptyVtr"));
  EXPECT_FALSE(console_.Visible(list_, "examList"));
  Exit();
}

TEST_F(ExamRoom, EnteringDownloadsChecksAndStoresTheRoster) {
  StartWeb(kOnly9001);
  SignIn();
  WaitListShown();
  ASSERT_EQ(ExamTitles(), std::vector<std::string>{"期中口语考试"});
  ASSERT_TRUE(console_.Click(list_, "enterBtn"));
  ASSERT_TRUE(WaitDetailPage());

  auto content = console_test::CallRecords(web_, "getExamContent");
  ASSERT_EQ(content.size(), 1u);
  EXPECT_EQ(console_test::RecordParam(content[0], "exam_id"), "9001");
  EXPECT_TRUE(std::filesystem::exists(folder_->File("download/9001.zip")));
  EXPECT_FALSE(std::filesystem::exists(folder_->File("download/9001.zip.part")));
  EXPECT_FALSE(std::filesystem::exists(folder_->File("exam"))) << "the package is served, never unpacked";
  EXPECT_EQ(folder_->Ini("history.ini", "exam", "exam_id"), "9001");
  EXPECT_EQ(folder_->Ini("history.ini", "exam", "ans_num"), "3");

  // The four students of the roster are stored; the page lists nobody
  // before a student logs in.
  EXPECT_TRUE(console_.Rows(list_, "detailList").empty());
  EXPECT_TRUE(console_.Visible(list_, "detailEmptyVtr"));
  EXPECT_EQ(console_.Text(list_, "teaDetailLab"), "监考老师：王老师");
  EXPECT_EQ(console_.Text(list_, "examNameLab"), "考试：期中口语考试");
  EXPECT_EQ(console_.Text(list_, "examNumLab"), "场次：1");
  EXPECT_EQ(console_.Text(list_, "stuTotalLab"), "合计人数：<c #FCAC34><b>0</b></c>   |");
  EXPECT_EQ(console_.Text(list_, "stuConnLab"), "已连接数：<c #FCAC34><b>0</b></c>   |");
  EXPECT_EQ(console_.Text(list_, "timeLeftLab"), "考试预计用时：30分");
  EXPECT_TRUE(console_.Enabled(list_, "setLoginBtn"));
  EXPECT_FALSE(console_.Enabled(list_, "setStartBtn"));

  {
    CDatabase db;
    ASSERT_TRUE(db.Open(folder_->path()));
    const ExamData exam = db.GetExamRecord("9001");
    EXPECT_TRUE(exam.is_download);
    EXPECT_EQ(exam.exam_num, 1);
    EXPECT_EQ(exam.exam_status, 1);
    EXPECT_EQ(exam.exam_no.size(), 19u);
    EXPECT_EQ(db.GetStudentRecords("9001", false).size(), 4u);
    db.Close();
  }
  // Tokens stay out of the log, the teacher's and the storage secret.
  const std::string logs = folder_->Logs();
  EXPECT_EQ(logs.find(standin_test::kTeacherToken), std::string::npos);
  EXPECT_EQ(logs.find("st7001token"), std::string::npos);
  // Back to the list: the exam is unlocked on the web service.
  ASSERT_TRUE(console_.Click(list_, "returnListBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return Tab() == 0 && CallCount("unlockexam") == 1; }));
  EXPECT_EQ(console_test::RecordParam(console_test::CallRecords(web_, "unlockexam")[0], "exam_id"), "9001");
  Exit();
}

// At the window's narrowest width (1024) each label of the detail page's
// header holds its whole text with room before the next one.
TEST_F(ExamRoom, TheHeaderLabelsKeepApartAtTheNarrowestWindow) {
  StartWeb(kOnly9001);
  SignIn();
  WaitListShown();
  ASSERT_TRUE(console_.Click(list_, "enterBtn"));
  ASSERT_TRUE(WaitDetailPage());
  const std::vector<int> window = RectOf(console_.Request("{\"op\":\"windows\"}"), list_);
  ASSERT_EQ(window.size(), 4u);
  EXPECT_EQ(window[2], 1024);
  constexpr int kGap = 8;
  const char* labels[] = {"teaDetailLab", "ipLab", "portLab", "examNameLab", "examNumLab", "timeLeftLab"};
  int lastRight = 0;
  for (const char* name : labels) {
    rapidjson::Document doc;
    const std::string answer =
        console_.Request("{\"op\":\"get\",\"window\":" + list_.substr(1) + ",\"control\":\"" + name + "\"}");
    doc.Parse(answer.c_str());
    ASSERT_TRUE(!doc.HasParseError() && doc.IsObject() && doc.HasMember("textWidth")) << answer;
    const std::vector<int> rect = RectOf(answer);
    ASSERT_EQ(rect.size(), 4u) << name;
    EXPECT_GE(rect[2], doc["textWidth"].GetInt() + kGap) << name << " " << doc["text"].GetString();
    EXPECT_GE(rect[0], lastRight) << name;
    lastRight = rect[0] + rect[2];
  }
  console_.Kill();
}

// A control's "get" answer as a document (an empty object on failure).
rapidjson::Document ControlAnswer(Console& console, const std::string& window, const std::string& control) {
  rapidjson::Document doc;
  doc.Parse(
      console.Request("{\"op\":\"get\",\"window\":" + window.substr(1) + ",\"control\":\"" + control + "\"}").c_str());
  if (doc.HasParseError() || !doc.IsObject()) doc.SetObject();
  return doc;
}

std::vector<int> ControlRect(Console& console, const std::string& window, const std::string& control) {
  return RectOf(
      console.Request("{\"op\":\"get\",\"window\":" + window.substr(1) + ",\"control\":\"" + control + "\"}"));
}

constexpr const char* kLongTeacherName = "欧阳诸葛明月";

// A teacher's name that the title bar has no room for is cut short; the
// window's own buttons stay inside the window on both pages, narrow and
// maximised on a 1366 x 768 screen, and where the bar has room the whole
// name shows.
TEST_F(ExamRoom, TheTitleBarKeepsItsButtonsInsideTheWindowForALongTeacherName) {
  StartWeb(std::string("UPDATE teachers SET real_name = '") + kLongTeacherName + "' WHERE uid = 5001;" + kOnly9001);
  SignIn({"UI_SCREEN_SIZE=1366,768"});
  WaitListShown();
  struct Step {
    const char* what;
    int width;       // of the window
    bool wholeName;  // the bar has room for it
  };
  auto expectTitleBar = [&](const Step& step) {
    SCOPED_TRACE(step.what);
    const std::vector<int> window = RectOf(console_.Request("{\"op\":\"windows\"}"), list_);
    ASSERT_EQ(window.size(), 4u);
    ASSERT_EQ(window[2], step.width);
    rapidjson::Document teacher = ControlAnswer(console_, list_, "teacherLab");
    ASSERT_TRUE(teacher.HasMember("rect") && teacher.HasMember("textWidth"));
    EXPECT_STREQ(teacher["text"].GetString(), kLongTeacherName);
    const std::vector<int> name = ControlRect(console_, list_, "teacherLab");
    const std::vector<int> exit = ControlRect(console_, list_, "exitLoginBtn");
    ASSERT_EQ(name.size(), 4u);
    ASSERT_EQ(exit.size(), 4u);
    EXPECT_LE(name[0] + name[2], exit[0]) << "the name runs into the sign-out button";
    if (step.wholeName)
      EXPECT_GE(name[2], teacher["textWidth"].GetInt()) << "the whole name has room";
    else
      EXPECT_LT(name[2], teacher["textWidth"].GetInt());
    for (const char* button : {"minBtn", "maxBtn", "resizeBtn", "closeBtn"}) {
      if (!console_.Visible(list_, button)) continue;
      const std::vector<int> rect = ControlRect(console_, list_, button);
      ASSERT_EQ(rect.size(), 4u) << button;
      EXPECT_GE(rect[0], exit[0] + exit[2]) << button;
      EXPECT_LE(rect[0] + rect[2], step.width) << button << " is outside the window";
    }
  };
  expectTitleBar({"exam list, 1024 wide", 1024, true});
  ASSERT_TRUE(console_.Click(list_, "enterBtn"));
  ASSERT_TRUE(WaitDetailPage());
  // The detail page's menus leave the name less room.
  expectTitleBar({"detail page, 1024 wide", 1024, false});
  ASSERT_TRUE(console_.Click(list_, "maxBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Visible(list_, "resizeBtn"); }));
  expectTitleBar({"detail page, maximised", 1366, true});
  ASSERT_TRUE(console_.Click(list_, "resizeBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Visible(list_, "maxBtn"); }));
  expectTitleBar({"detail page, restored", 1024, false});
  console_.Kill();
}

// The detail page's header row keeps its back button inside the window for
// a teacher's name of 30 characters, at 1024 and maximised on the common
// screens: the labels stay apart in their order, the name that has no room
// is cut (its label's ellipsis) and its whole text is the tooltip; where
// there is room it shows whole. The title bar's window buttons stay inside
// too.
class ExamRoomHeader : public ExamRoom, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(ExamRoomHeader, KeepsItsButtonsInsideForA30CharacterTeacherName) {
  const auto [screenWidth, screenHeight] = GetParam();
  std::string name;
  for (int i = 0; i < 5; ++i) name += kLongTeacherName;  // 30 characters
  StartWeb("UPDATE teachers SET real_name = '" + name + "' WHERE uid = 5001;" + kOnly9001);
  SignIn({"UI_SCREEN_SIZE=" + std::to_string(screenWidth) + "," + std::to_string(screenHeight)});
  WaitListShown();
  ASSERT_TRUE(console_.Click(list_, "enterBtn"));
  ASSERT_TRUE(WaitDetailPage());
  const std::string teacherText = "监考老师：" + name;
  auto expectRow = [&](int width) {
    SCOPED_TRACE("window " + std::to_string(width) + " wide");
    const std::vector<int> window = RectOf(console_.Request("{\"op\":\"windows\"}"), list_);
    ASSERT_EQ(window.size(), 4u);
    ASSERT_EQ(window[2], width);
    int lastRight = 0;
    for (const char* label :
         {"teaDetailLab", "ipLab", "portLab", "examNameLab", "examNumLab", "timeLeftLab", "returnListBtn"}) {
      const std::vector<int> rect = ControlRect(console_, list_, label);
      ASSERT_EQ(rect.size(), 4u) << label;
      EXPECT_GE(rect[0], lastRight) << label << " overlaps the one before";
      EXPECT_GT(rect[2], 0) << label;
      lastRight = rect[0] + rect[2];
    }
    EXPECT_LE(lastRight, width - 24) << "返回考试列表 is outside the row";
    rapidjson::Document teacher = ControlAnswer(console_, list_, "teaDetailLab");
    ASSERT_TRUE(teacher.HasMember("textWidth") && teacher.HasMember("tooltip"));
    EXPECT_EQ(teacher["text"].GetString(), teacherText);
    EXPECT_EQ(teacher["tooltip"].GetString(), teacherText);
    const int shown = ControlRect(console_, list_, "teaDetailLab")[2];
    if (width == 1024) {
      EXPECT_LT(shown, teacher["textWidth"].GetInt()) << "cut short at 1024";
    } else if (width >= 1920) {
      EXPECT_GE(shown, teacher["textWidth"].GetInt()) << "whole where there is room";
    }
    for (const char* button : {"minBtn", "maxBtn", "resizeBtn", "closeBtn"}) {
      if (!console_.Visible(list_, button)) continue;
      const std::vector<int> rect = ControlRect(console_, list_, button);
      ASSERT_EQ(rect.size(), 4u) << button;
      EXPECT_LE(rect[0] + rect[2], width) << button << " is outside the window";
    }
    // To look at: VUDAZE_KEEP_PNG names a folder for the pictures.
    if (const char* keep = std::getenv("VUDAZE_KEEP_PNG"); keep != nullptr && *keep != '\0') {
      EXPECT_TRUE(console_.Png(
          list_, std::string(keep) + "/header_" + std::to_string(screenWidth) + "_" + std::to_string(width) + ".png"));
    }
  };
  expectRow(1024);
  ASSERT_TRUE(console_.Click(list_, "maxBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Visible(list_, "resizeBtn"); }));
  expectRow(screenWidth);
  ASSERT_TRUE(console_.Click(list_, "resizeBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Visible(list_, "maxBtn"); }));
  expectRow(1024);
  console_.Kill();
}

INSTANTIATE_TEST_SUITE_P(Screens, ExamRoomHeader,
                         ::testing::Values(std::make_pair(1366, 768), std::make_pair(1920, 1080)),
                         [](const ::testing::TestParamInfo<std::pair<int, int>>& info) {
                           return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

// Maximised, the detail list's columns share the wider window in proportion
// to their widths (the last one does not take it all), and a student's row
// keeps its cells under their column titles at both widths.
TEST_F(ExamRoom, TheDetailColumnsShareAWiderWindowAndKeepInLineWithTheRows) {
  StartWeb(kOnly9001);
  SignIn({"UI_SCREEN_SIZE=1366,768"});
  WaitListShown();
  ASSERT_TRUE(console_.Click(list_, "enterBtn"));
  ASSERT_TRUE(WaitDetailPage());
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setLoginBtn"); }));
  ASSERT_TRUE(console_.Click(list_, "setLoginBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setStartBtn"); }));
  const int port = std::stoi(folder_->Ini("history.ini", "config", "port"));
  examroom_test::Machines machines;
  examroom_test::LoggedInMachine(machines, 7001, port, 30000);
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Rows(list_, "detailList").size() == 1u; }));

  // Column titles and the row's cells under them: [x, width] of each.
  const std::pair<const char*, const char*> columns[] = {{"seatNo", "std_num"},
                                                         {"transportStatus", "std_transmission_status"}};
  auto widths = [&] {
    std::vector<int> out;
    for (const auto& [title, cell] : columns) {
      const std::vector<int> t = ControlRect(console_, list_, title);
      const std::vector<int> c = ControlRect(console_, list_, cell);
      EXPECT_EQ(t.size(), 4u);
      EXPECT_EQ(c.size(), 4u);
      if (t.size() != 4u || c.size() != 4u) return out;
      EXPECT_EQ(c[0], t[0]) << cell << " is not under " << title;
      EXPECT_EQ(c[2], t[2]) << cell << " is not as wide as " << title;
      out.push_back(t[2]);
    }
    return out;
  };
  const std::vector<int> narrow = widths();
  ASSERT_EQ(narrow.size(), 2u);
  ASSERT_TRUE(console_.Click(list_, "maxBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Visible(list_, "resizeBtn"); }));
  const std::vector<int> wide = widths();
  ASSERT_EQ(wide.size(), 2u);
  // 342 pixels more for all ten columns: each grows by about the same part.
  const double seatGrowth = static_cast<double>(wide[0]) / narrow[0];
  const double lastGrowth = static_cast<double>(wide[1]) / narrow[1];
  EXPECT_GT(seatGrowth, 1.2);
  EXPECT_NEAR(lastGrowth, seatGrowth, 0.05);
  console_.Kill();
}

struct PackageCase {
  const char* name;
  const char* sql;      // extra seed
  const char* fault;    // control rule, or ""
  const char* exam;     // the title to enter
  const char* boxText;  // the box that ends it, "" for the detail page
};

void PrintTo(const PackageCase& c, std::ostream* os) { *os << c.name; }

class PackageEnd : public ExamRoom, public ::testing::WithParamInterface<PackageCase> {};

TEST_P(PackageEnd, EndsAsTheTeacherIsTold) {
  const PackageCase& c = GetParam();
  StartWeb(c.sql);
  if (*c.fault != '\0') {
    ASSERT_TRUE(console_test::Control(web_, c.fault));
  }
  SignIn();
  WaitListShown();
  ASSERT_EQ(ExamTitles(), std::vector<std::string>{c.exam});
  ASSERT_TRUE(console_.Click(list_, "enterBtn"));
  if (*c.boxText == '\0') {
    ASSERT_TRUE(WaitDetailPage());
    EXPECT_TRUE(console_.Visible(list_, "detailEmptyVtr"));
  } else {
    EXPECT_EQ(BoxText(), c.boxText);
    ASSERT_TRUE(AnswerBox());
    EXPECT_EQ(Tab(), 0);
    EXPECT_TRUE(console_test::WaitUntil([&] { return !console_.Visible(list_, "maskWrap"); }));
  }
  Exit();
}

INSTANTIATE_TEST_SUITE_P(
    Downloads, PackageEnd,
    ::testing::Values(PackageCase{"WrongMd5",
                                  "DELETE FROM exams WHERE id <> 9001 AND client_type = 2;"
                                  "INSERT INTO res_md5_override VALUES (9001, '0123456789abcdef0123456789abcdef');",
                                  "", "期中口语考试", "由于网络问题，下载出错，请重试"},
                      PackageCase{"HttpError", kOnly9001, R"({"fault":"fail","match":"/files/exam/","count":1})",
                                  "期中口语考试", "下载失败"},
                      PackageCase{"NoContentLength", kOnly9001,
                                  R"({"fault":"nolength","match":"/files/exam/","count":1})", "期中口语考试", ""},
                      PackageCase{"NotReady", "DELETE FROM exams WHERE id <> 9004 AND client_type = 2;", "",
                                  "资源准备中考试", "资源准备中，请稍等1~2分钟"},
                      PackageCase{"EndPassed", "DELETE FROM exams WHERE id <> 9005 AND client_type = 2;", "",
                                  "已结束考试", "考试结束时间已过，不能进入考试"}),
    [](const ::testing::TestParamInfo<PackageCase>& info) { return std::string(info.param.name); });

TEST_F(ExamRoom, ReLoginAndExitGoThroughTheLeaveCheck) {
  StartWeb(kOnly9001);
  SignIn();
  WaitListShown();
  // Declining keeps the window.
  ASSERT_TRUE(console_.Click(list_, "exitLoginBtn"));
  EXPECT_EQ(BoxText(), "是否确定退出登录");
  ASSERT_TRUE(AnswerBox(false));
  EXPECT_FALSE(console_.WindowWithSkin(kListSkin).empty());
  // Confirming goes back to the login window.
  ASSERT_TRUE(console_.Click(list_, "exitLoginBtn"));
  ASSERT_TRUE(AnswerBox(true));
  ASSERT_TRUE(console_.WaitClosed(list_, false));
  ASSERT_TRUE(console_.WaitText(kLogin, "loginBtn", "登录"));
  EXPECT_TRUE(console_.WaitWindow(kLogin, true));
  ASSERT_TRUE(console_.Click(kLogin, "closeBtn"));
  EXPECT_EQ(console_.Wait(), 0);
}

TEST_F(ExamRoom, TitleMenusOpenAtTheirButtonsAndReachTheirCommands) {
  StartWeb(kOnly9001);
  SignIn();
  WaitListShown();
  ASSERT_TRUE(console_.Click(list_, "sysConfBtn"));
  std::string menu = console_.WaitWindowWithSkin("menu_sys_conf.xml");
  ASSERT_FALSE(menu.empty());
  // At the button: 63 pixels left of it, 43 below the window's top.
  const std::string windows = console_.Request("{\"op\":\"windows\"}");
  const std::vector<int> room = RectOf(windows, list_);
  const std::vector<int> popup = RectOf(windows, menu);
  const std::vector<int> button =
      RectOf(console_.Request("{\"op\":\"get\",\"window\":" + list_.substr(1) + ",\"control\":\"sysConfBtn\"}"));
  ASSERT_EQ(room.size(), 4u);
  ASSERT_EQ(popup.size(), 4u);
  ASSERT_EQ(button.size(), 4u);
  EXPECT_EQ(popup[0], room[0] + button[0] - 63);
  EXPECT_EQ(popup[1], room[1] + 43);
  // Window mode starts on: its "set" item is off, "unset" on.
  EXPECT_FALSE(console_.Enabled(menu, "menu_setExamType"));
  EXPECT_TRUE(console_.Enabled(menu, "menu_unsetExamType"));
  ASSERT_TRUE(console_.Click(menu, "menu_exit"));
  EXPECT_EQ(BoxText(), "是否确定退出监考机");
  ASSERT_TRUE(AnswerBox(false));

  ASSERT_TRUE(console_.Click(list_, "enterBtn"));
  ASSERT_TRUE(WaitDetailPage());
  ASSERT_TRUE(console_.Click(list_, "examCtrlBtn"));
  menu = console_.WaitWindowWithSkin("menu_exam_ctrl.xml");
  ASSERT_FALSE(menu.empty());
  // State 1: allow login on, start, end and end-all off.
  EXPECT_FALSE(console_.Enabled(menu, "menu_lock"));
  EXPECT_TRUE(console_.Enabled(menu, "menu_allowLogin"));
  EXPECT_FALSE(console_.Enabled(menu, "menu_startExam"));
  EXPECT_FALSE(console_.Enabled(menu, "menu_end"));
  EXPECT_FALSE(console_.Enabled(menu, "menu_endAll"));
  EXPECT_FALSE(console_.Visible(menu, "menu_startPractice"));
  // Before login is allowed the session is reset here, without a box.
  ASSERT_TRUE(console_.Click(menu, "menu_reStatus"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Text(list_, "centerLabel") == "没有数据可显示"; }));
  EXPECT_TRUE(console_.WindowWithSkin(examroom_test::kPopSkin).empty());
  EXPECT_TRUE(console_.Enabled(list_, "setLoginBtn"));
  // A tool button opens its window, and the window goes on after it.
  ASSERT_TRUE(console_.Click(list_, "seatNoBtn"));
  const std::string seats = console_.WaitWindowWithSkin("seat_list_wnd.xml");
  ASSERT_FALSE(seats.empty());
  ASSERT_TRUE(console_.Click(seats, "closeBtn"));
  ASSERT_TRUE(console_.WaitClosed(seats));
  EXPECT_EQ(Tab(), 1);

  ASSERT_TRUE(console_.Click(list_, "examCtrlBtn"));
  menu = console_.WaitWindowWithSkin("menu_exam_ctrl.xml");
  ASSERT_FALSE(menu.empty());
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Click(menu, "menu_gotoExamList"); }));
  ASSERT_TRUE(console_test::WaitUntil([&] { return Tab() == 0; }));
  Exit();
}

}  // namespace

namespace {

// Forty students in a class of their own, for a full detail page.
std::string FortyStudents() {
  std::string sql =
      "DELETE FROM exams WHERE id <> 9001 AND client_type = 2;"
      "INSERT INTO classes VALUES (303, '1001', '初三(3)班');"
      "DELETE FROM exam_classes WHERE exam_id = 9001;"
      "INSERT INTO exam_classes VALUES (9001, 303);"
      "INSERT INTO exams VALUES (9011, '1001', 5001, '期末听说模拟考试', 2, '11', '811', '听说模拟试卷一', '8811',"
      " strftime('%s','now'), strftime('%s','now') + 5400, strftime('%s','now') + 9000, 3600, 100, 1);"
      "INSERT INTO exam_classes VALUES (9011, 301), (9011, 302);";
  static const char* const kFamily[] = {"王", "李", "张", "刘", "陈", "杨", "赵", "黄"};
  static const char* const kGiven[] = {"子涵", "一诺", "欣怡", "梓轩", "浩然"};
  for (int i = 0; i < 40; ++i) {
    const std::string uid = std::to_string(7200 + i);
    sql += "INSERT INTO students VALUES (" + uid + ", '1001', 303, 's" + uid + "', 's" + uid + "', '" + kFamily[i % 8] +
           kGiven[i / 8] + "', 'e10adc3949ba59abbe56e057f20f883e', '2026" + uid + "', 't" + uid + "');";
  }
  return sql;
}

std::vector<std::string> DisplayEnv() {
  if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0') {
    return {"UI_BACKEND=gtk", std::string("DISPLAY=") + display};
  }
  return {};
}

// Where the pictures go: VUDAZE_KEEP_PNG names a folder to keep them in.
std::string PngPath(const console_test::ConsoleFolder& folder, const std::string& name) {
  if (const char* keep = std::getenv("VUDAZE_KEEP_PNG"); keep != nullptr && *keep != '\0') {
    return std::string(keep) + "/" + name;
  }
  return folder.File(name);
}

TEST_F(ExamRoom, ListAndAFortyStudentDetailPageRender) {
  StartWeb(FortyStudents());
  SignIn(DisplayEnv());
  WaitListShown();
  ASSERT_EQ(ExamTitles().size(), 2u);
  const std::string listPng = PngPath(*folder_, "examroom_list.png");
  ASSERT_TRUE(console_.Png(list_, listPng));
  EXPECT_GT(std::filesystem::file_size(listPng), 0u);

  // The exam that has started is the first row: its enter button is found first.
  ASSERT_TRUE(console_.Click(list_, "enterBtn"));
  ASSERT_TRUE(WaitDetailPage());
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setLoginBtn"); }));
  ASSERT_TRUE(console_.Click(list_, "setLoginBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setStartBtn"); }));
  // The rows are the students who logged in: all forty, in the order of
  // their seats, whatever the order of their logins.
  const int port = std::stoi(folder_->Ini("history.ini", "config", "port"));
  examroom_test::Machines machines;
  testsupport::Repeating pinger;
  for (int i = 0; i < 40; ++i) {
    const int seat = i * 7 % 40 + 1;
    harness::Student& s = examroom_test::SeatMachine(machines, "m" + std::to_string(i), seat, port, 30000);
    ASSERT_TRUE(s.SendLogin("s" + std::to_string(7200 + i), "123456")) << i;
    ASSERT_TRUE(s.Receive(TcpStuLogin, 30000)) << i;
  }
  examroom_test::PingLoggedIn(pinger, machines);
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Rows(list_, "detailList").size() == 40u; }));
  const auto rows = console_.Rows(list_, "detailList");
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_FALSE(rows[i].empty());
    EXPECT_EQ(rows[i][0], std::to_string(i + 1)) << "row " << i;
  }
  const std::string detailPng = PngPath(*folder_, "examroom_detail.png");
  ASSERT_TRUE(console_.Png(list_, detailPng));
  EXPECT_GT(std::filesystem::file_size(detailPng), 0u);
  pinger.Stop();
  console_.Kill();
}

}  // namespace

namespace {

// An exam that was running when the console ended: session 1 of exam 9001
// with one student finished, one answering and one only logged in. Teacher1
// (uid 5001) ran it.
class InterruptedExam : public ExamRoom {
 protected:
  void SetUp() override { Seed(kOnly9001, 9001, 0); }

  // The interrupted session of that exam (type 0 exam, 1 training), the
  // teacher who ran it as the console's history keeps him.
  void Seed(const std::string& sql, int examId, int examType, const std::string& teacherId = "5001",
            const std::string& teacherName = "teacher1") {
    StartWeb(sql);
    folder_->SetIni("history.ini", "login", "teacher_id", teacherId);
    folder_->SetIni("history.ini", "login", "teacher_name", teacherName);
    const std::string id = std::to_string(examId);
    CDatabase db;
    ASSERT_TRUE(db.Open(folder_->path()));
    ExamData exam;
    exam.exam_id = examId;
    exam.exam_num = 1;
    exam.exam_no = "2026121310000012345";
    exam.exam_status = 3;
    exam.exam_type = examType;
    exam.is_download = true;
    ASSERT_TRUE(db.InsertExamRecord(exam));
    std::vector<StudentData> students;
    const std::pair<const char*, int> progress[] = {{"7001", 5}, {"7002", 4}, {"7003", 1}};
    for (const auto& [uid, st] : progress) {
      StudentData s;
      s.uidStr = uid;
      s.realNameStr = std::string("学生") + uid;
      s.stuSt = st;
      s.connSt = 1;
      s.ipStr = "10.0.0.1";
      students.push_back(s);
    }
    ASSERT_TRUE(db.InsertStudentRecords(id, 1, students));
    db.Close();
    folder_->SetIni("history.ini", "exam", "exam_id", id);
    folder_->SetIni("history.ini", "exam", "exam_num", "1");
  }

  std::string Offer() { return console_.WaitWindowWithSkin("excp_exam_wnd.xml"); }
  bool OfferGone() {
    return console_test::WaitUntil([&] { return console_.WindowWithSkin("excp_exam_wnd.xml", false).empty(); });
  }
  int StoredStatus(const std::string& id) {
    CDatabase db;
    if (!db.Open(folder_->path())) return -1;
    return db.GetExamRecord(id).exam_status;
  }
};

TEST_F(InterruptedExam, AcceptingReturnsToTheStoredRowsAndTheLeaveCheckHolds) {
  SignIn();
  const std::string offer = Offer();
  ASSERT_FALSE(offer.empty());
  EXPECT_EQ(console_.Text(offer, "paper_name"), "期中口语考试");
  EXPECT_EQ(console_.Text(offer, "excp_exam_num"), "1");
  EXPECT_EQ(console_.Text(offer, "finish_num"), "1");
  EXPECT_EQ(console_.Text(offer, "unfinish_num"), "2");
  EXPECT_EQ(console_.Text(offer, "total_num"), "3");
  ASSERT_TRUE(console_.Click(offer, "confirmBtn"));
  ASSERT_TRUE(WaitDetailPage());
  EXPECT_TRUE(console_test::WaitUntil([&] { return console_.WindowWithSkin("excp_exam_wnd.xml", false).empty(); }));
  // Every student logged in to the session comes back, unconnected: the
  // finished one, the answering one, and the one who had not begun, so that
  // each can come back by his token.
  const auto rows = console_.Rows(list_, "detailList");
  ASSERT_EQ(rows.size(), 3u);
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row[1]);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"学生7001", "学生7002", "学生7003"}));
  for (const auto& row : rows) EXPECT_NE(std::find(row.begin(), row.end(), "未连接"), row.end());
  EXPECT_EQ(console_.Text(list_, "centerLabel"), "已允许登录，正在等待考生登录");
  EXPECT_EQ(console_.Text(list_, "timeLeftLab"), "考试预计用时：30分");
  EXPECT_TRUE(console_.Visible(list_, "examTime"));
  EXPECT_TRUE(console_.Enabled(list_, "setEndBtn"));
  // A running exam is never left silently.
  ASSERT_TRUE(console_.Click(list_, "returnListBtn"));
  EXPECT_EQ(BoxText(), "请先结束本场考试");
  ASSERT_TRUE(AnswerBox());
  ASSERT_TRUE(console_.Click(list_, "exitLoginBtn"));
  EXPECT_EQ(BoxText(), "请先结束本场考试");
  ASSERT_TRUE(AnswerBox());
  ASSERT_TRUE(console_.Click(list_, "closeBtn"));
  EXPECT_EQ(BoxText(), "请先结束本场考试");
  ASSERT_TRUE(AnswerBox());
  EXPECT_EQ(Tab(), 1);
  EXPECT_EQ(CallCount("unlockexam"), 0u);
  console_.Kill();
}

// The restored session asks each of its students for his packages again (a
// package it was storing when it went down may be lost): a student who had
// handed in counts as answering from then on, until his machine hands in
// once more, which it does after the packages it sends again arrived.
TEST_F(InterruptedExam, AStudentAskedForHisPackagesAgainHasHandedInOnlyOnceHeHandsInAgain) {
  {
    CDatabase db;
    ASSERT_TRUE(db.Open(folder_->path()));
    StudentData finished = db.GetStudentRecord("9001", "7001");
    finished.ipStr = "127.0.0.2";
    ASSERT_TRUE(db.UpdateStudentRecord("9001", 1, finished));
    db.Close();
  }
  SignIn();
  const std::string offer = Offer();
  ASSERT_FALSE(offer.empty());
  ASSERT_TRUE(console_.Click(offer, "confirmBtn"));
  ASSERT_TRUE(WaitDetailPage());
  const auto state = [&] {
    for (const auto& row : console_.Rows(list_, "detailList"))
      if (std::find(row.begin(), row.end(), "学生7001") != row.end())
        for (const char* word : {"答卷完毕", "正在答卷"})
          if (std::find(row.begin(), row.end(), word) != row.end()) return std::string(word);
    return std::string();
  };
  EXPECT_EQ(state(), "答卷完毕");

  const int port = std::stoi(folder_->Ini("history.ini", "config", "port"));
  harness::Student machine("s7001");
  ASSERT_TRUE(machine.Connect("127.0.0.1", port, 5000, "127.0.0.2"));
  machine.set_uid(7001);
  ASSERT_TRUE(machine.SendToken("st7001token"));
  bool asked = false;
  while (!asked) {
    auto info = machine.Receive(TcpExamInfo, 30000);
    ASSERT_TRUE(info) << "the student was never asked for his packages";
    auto decoded = proto::ExamInfo::Decode(wire::Bytes(info->bytes.begin(), info->bytes.end()));
    ASSERT_TRUE(decoded);
    asked = decoded->reupload != 0;
  }
  EXPECT_TRUE(console_test::WaitUntil([&] { return state() == "正在答卷"; })) << state();
  ASSERT_TRUE(machine.SendHeader(TcpSubmitAns));
  EXPECT_TRUE(console_test::WaitUntil([&] { return state() == "答卷完毕"; })) << state();
  console_.Kill();
}

// Packages received just before the console went down and not uploaded go
// up once the session is restored, the upload label counting them: one with
// its record, and one received whole before the record was written.
TEST_F(InterruptedExam, PackagesReceivedAndNotUploadedGoUpAfterTheRestore) {
  const std::string examNo = "2026121310000012345";
  const std::string name = "9001_" + examNo + "_8801_7002_12.zip";
  const std::string bytes = "PK package received before the end " + std::string(4000, 'r');
  const std::string unrecorded = "9001_" + examNo + "_8801_7001_13.zip";
  {
    std::filesystem::create_directories(folder_->File("upload/9001/" + examNo));
    std::ofstream(folder_->File("upload/9001/" + examNo + "/" + name), std::ios::binary) << bytes;
    CDatabase db;
    ASSERT_TRUE(db.Open(folder_->path()));
    UploadData received;
    received.exam_id = 9001;
    received.exam_num = 1;
    received.exam_no = examNo;
    received.uid = 7002;
    received.file_name = name;
    received.upload_dir = "upload/9001/" + examNo + "/" + name;
    received.upload_type = 1;
    received.status = 0;
    ASSERT_TRUE(db.AddUploadRecordExplain(received));
    db.Close();
    std::ofstream(folder_->File("upload/9001/" + examNo + "/" + unrecorded), std::ios::binary) << bytes;
  }
  SignIn();
  const std::string offer = Offer();
  ASSERT_FALSE(offer.empty());
  ASSERT_TRUE(console_.Click(offer, "confirmBtn"));
  ASSERT_TRUE(WaitDetailPage());
  const std::string stored = web_.data_dir() + "/oss/vudaze-answers/answer/9001/" + examNo + "/" + name;
  ASSERT_TRUE(console_test::WaitUntil([&] { return FileBytes(stored) == bytes; }));
  const std::string storedUnrecorded = web_.data_dir() + "/oss/vudaze-answers/answer/9001/" + examNo + "/" + unrecorded;
  ASSERT_TRUE(console_test::WaitUntil([&] { return FileBytes(storedUnrecorded) == bytes; }));
  EXPECT_TRUE(console_.WaitText(list_, "uploadBtn", "上传状态：<c #FCAC34><b>100%</b></c>"));
  CDatabase db;
  ASSERT_TRUE(db.Open(folder_->path()));
  EXPECT_TRUE(console_test::WaitUntil([&] { return db.GetUploadRecords("9001", true).empty(); }));
  console_.Kill();
}

// A console started again knows what the last one was missing of each
// student's answers before anyone sends again: the student who handed in
// with a recording his machine could not write, and a package the console
// could not store, shows so on his row and in the upload status, and the
// end lists him among the abnormal students.
TEST_F(InterruptedExam, AStudentMissingAnswersStaysAbnormalAfterTheRestore) {
  const std::string examNo = "2026121310000012345";
  {
    CDatabase db;
    ASSERT_TRUE(db.Open(folder_->path()));
    ASSERT_TRUE(db.AddAnswerGap({"9001", examNo, 7001, 2, "12"}));  // a recording not written
    ASSERT_TRUE(db.AddAnswerGap({"9001", examNo, 7001, 1, "9001_" + examNo + "_8801_7001_13.zip"}));
    db.Close();
  }
  SignIn();
  const std::string offer = Offer();
  ASSERT_FALSE(offer.empty());
  ASSERT_TRUE(console_.Click(offer, "confirmBtn"));
  ASSERT_TRUE(WaitDetailPage());
  ASSERT_TRUE(console_test::WaitUntil([&] {
    for (const auto& row : console_.Rows(list_, "detailList")) {
      if (std::find(row.begin(), row.end(), "学生7001") != row.end())
        return std::find(row.begin(), row.end(), "答案包异常") != row.end();
    }
    return false;
  }));
  EXPECT_TRUE(console_test::WaitUntil(
      [&] { return console_.Text(list_, "uploadBtn").find("<b>1</b></c>个答案包未收到") != std::string::npos; }));
  ASSERT_TRUE(console_.Click(list_, "setEndBtn"));
  ASSERT_TRUE(AnswerBox(true));
  const std::string abnormal = console_.WaitWindowWithSkin("exception_list.xml");
  ASSERT_FALSE(abnormal.empty());
  const auto rows = console_.Rows(abnormal, "stu_list");
  EXPECT_EQ(rows.size(), 3u);
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const std::vector<std::string>& row) {
    return std::find(row.begin(), row.end(), "学生7001") != row.end();
  }));
  console_.Kill();
}

// The teacher declines the restore: the offer says what that does, and
// the packages received before the console went down, with their record or
// received whole without one, still go up to object storage.
TEST_F(InterruptedExam, DecliningKeepsEveryReceivedPackageAndUploadsIt) {
  const std::string examNo = "2026121310000012345";
  const std::string folder = folder_->File("upload/9001/" + examNo);
  const std::string recorded = "9001_" + examNo + "_8801_7002_12.zip";
  const std::string unrecorded = "9001_" + examNo + "_8801_7001_13.zip";
  const std::string bytes = "PK package received before the end " + std::string(4000, 'd');
  {
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/" + recorded, std::ios::binary) << bytes;
    std::ofstream(folder + "/" + unrecorded, std::ios::binary) << bytes;
    CDatabase db;
    ASSERT_TRUE(db.Open(folder_->path()));
    UploadData received;
    received.exam_id = 9001;
    received.exam_num = 1;
    received.exam_no = examNo;
    received.uid = 7002;
    received.file_name = recorded;
    received.upload_dir = "upload/9001/" + examNo + "/" + recorded;
    received.upload_type = 1;
    received.status = 0;
    ASSERT_TRUE(db.AddUploadRecordExplain(received));
    db.Close();
  }
  SignIn();
  const std::string offer = Offer();
  ASSERT_FALSE(offer.empty());
  EXPECT_EQ(console_.Text(offer, "decline_note"), "放弃：考生需重新登录，已收到的答案包仍会上传");
  ASSERT_TRUE(console_.Click(offer, "cancelBtn"));
  EXPECT_TRUE(OfferGone());
  // The session given up is noted over beside the database, for a start
  // over a database that did not take it.
  EXPECT_TRUE(console_test::WaitUntil([&] { return folder_->Ini("history.ini", "exam", "over_exam_no") == examNo; }));
  EXPECT_EQ(folder_->Ini("history.ini", "exam", "over_status"), "0");
  EXPECT_EQ(folder_->Ini("history.ini", "exam", "over_exam_num"), "1");
  const std::string stored = web_.data_dir() + "/oss/vudaze-answers/answer/9001/" + examNo + "/";
  for (const std::string& name : {recorded, unrecorded}) {
    EXPECT_TRUE(console_test::WaitUntil([&] { return FileBytes(stored + name) == bytes; })) << name << " was not stored";
  }
  CDatabase db;
  ASSERT_TRUE(db.Open(folder_->path()));
  EXPECT_TRUE(console_test::WaitUntil([&] { return db.GetUploadRecords("9001", true).empty(); }));
  EXPECT_EQ(db.GetUploadRecords("9001", false).size(), 2u);
  db.Close();
  EXPECT_EQ(Tab(), 0);
  EXPECT_TRUE(console_test::WaitUntil([&] { return StoredStatus("9001") == 0; }));
  Exit();
}

// The restored exam is the one the reports name, with its school.
TEST_F(InterruptedExam, TheRestoredExamsReportNamesItsSchool) {
  testsupport::TempDir home;
  const std::string desktop = home.path() + "/desktop";
  std::filesystem::create_directories(desktop);
  std::filesystem::create_directories(home.path() + "/config");
  std::ofstream(home.path() + "/config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"" << desktop << "\"\n";
  SignIn({"XDG_CONFIG_HOME=" + home.path() + "/config"});
  const std::string offer = Offer();
  ASSERT_FALSE(offer.empty());
  ASSERT_TRUE(console_.Click(offer, "confirmBtn"));
  ASSERT_TRUE(WaitDetailPage());
  ASSERT_TRUE(console_.Click(list_, "sumReportBtn"));
  const std::string menu = console_.WaitWindowWithSkin("menu_sum_report.xml");
  ASSERT_FALSE(menu.empty());
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Click(menu, "menu_outExamXls"); }));
  EXPECT_EQ(BoxText(), "已导出到桌面");
  ASSERT_TRUE(AnswerBox(true));
  const xlsxread::Sheet sheet = xlsxread::Read(desktop + "/考试报告(9001).xlsx");
  ASSERT_TRUE(sheet.opened);
  EXPECT_EQ(sheet.cells.at("A4").text, std::string("学校名：") + examroom_test::kSchool);
  console_.Kill();
}

// The restore's content does not come the first time: the teacher is told
// why and offered the restore again, and the second try restores it.
TEST_F(InterruptedExam, AFailedContentReplyOffersTheRestoreAgain) {
  SignIn();
  std::string offer = Offer();
  ASSERT_FALSE(offer.empty());
  ASSERT_TRUE(console_test::Control(
      web_, R"({"fault":"fail","match":"getExamContent","count":1,"error_mess":"维护中","http_status":200})"));
  ASSERT_TRUE(console_.Click(offer, "confirmBtn"));
  EXPECT_EQ(BoxText(), "维护中");
  ASSERT_TRUE(AnswerBox(true));
  offer = Offer();
  ASSERT_FALSE(offer.empty());
  ASSERT_TRUE(console_.Click(offer, "confirmBtn"));
  ASSERT_TRUE(WaitDetailPage());
  EXPECT_TRUE(OfferGone());
  EXPECT_EQ(console_.Rows(list_, "detailList").size(), 3u);
  EXPECT_EQ(CallCount("getExamContent"), 2u);
  console_.Kill();
}

// A console that ends normally folds the journal of its database into the
// file: nothing is left beside it that a full disk could later miss.
TEST_F(InterruptedExam, ANormalEndLeavesTheDatabaseInOneFile) {
  const std::string path = CDatabase::DatabasePath(folder_->path());
  ASSERT_TRUE(console_.Start(*folder_));
  ASSERT_TRUE(console_.WaitWindow(kLogin));
  ASSERT_TRUE(console_test::WaitUntil([&] { return std::filesystem::exists(path + "-wal"); }));
  ASSERT_TRUE(console_.Click(kLogin, "closeBtn"));
  EXPECT_EQ(console_.Wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(path + "-shm"));
  EXPECT_EQ(StoredStatus("9001"), 3);
}

// The interrupted exam's database on a small disk of its own (a tmpfs),
// which the test fills with a file and empties again.
class InterruptedExamOnASmallDisk : public InterruptedExam {
 protected:
  void SetUp() override {
    InterruptedExam::SetUp();
    const std::string folder = folder_->File("database");
    const std::string bytes = FileBytes(DatabaseFile());
    ASSERT_FALSE(bytes.empty());
    ASSERT_FALSE(std::filesystem::exists(DatabaseFile() + "-shm"));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=2m") != 0)
      GTEST_SKIP() << "the database folder needs a small disk of its own: " << std::strerror(errno);
    mounted_ = folder;
    std::ofstream(DatabaseFile(), std::ios::binary) << bytes;
  }

  void TearDown() override {
    InterruptedExam::TearDown();
    if (!mounted_.empty()) ::umount2(mounted_.c_str(), MNT_DETACH);
  }

  std::string DatabaseFile() const { return CDatabase::DatabasePath(folder_->path()); }

  void Fill() {
    std::ofstream out(folder_->File("database/filler"), std::ios::binary);
    const std::string block(64 * 1024, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  void MakeRoom() { std::filesystem::remove(folder_->File("database/filler")); }

  std::vector<std::string> DatabaseFiles() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder_->File("database")))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string mounted_;
};

// The console starts on the full disk with the sound file of the interrupted
// exam: the file stays as it was and the teacher is told that the disk is
// full. He quits once; at the next start he makes room and tries again, and
// the restore is offered and works.
TEST_F(InterruptedExamOnASmallDisk, AFullDiskAtStartKeepsTheFileAndTheRestoreComesOnceThereIsRoom) {
  const std::string before = FileBytes(DatabaseFile());
  Fill();
  ASSERT_TRUE(console_.Start(*folder_));
  EXPECT_EQ(BoxText().rfind("监考机数据所在磁盘已满", 0), 0u) << BoxText();
  EXPECT_EQ(FileBytes(DatabaseFile()), before);
  ASSERT_TRUE(AnswerBox(false));
  EXPECT_EQ(console_.Wait(), 0);
  EXPECT_EQ(FileBytes(DatabaseFile()), before);

  onStarted_ = [&] {
    EXPECT_EQ(BoxText().rfind("监考机数据所在磁盘已满", 0), 0u);
    EXPECT_EQ(FileBytes(DatabaseFile()), before);
    for (const std::string& name : DatabaseFiles()) EXPECT_EQ(name.find("damaged"), std::string::npos) << name;
    MakeRoom();
    ASSERT_TRUE(AnswerBox(true));
  };
  SignIn();
  const std::string offer = Offer();
  ASSERT_FALSE(offer.empty());
  EXPECT_EQ(console_.Text(offer, "total_num"), "3");
  ASSERT_TRUE(console_.Click(offer, "confirmBtn"));
  ASSERT_TRUE(WaitDetailPage());
  EXPECT_EQ(console_.Rows(list_, "detailList").size(), 3u);
  console_.Kill();
}

// The console went down and comes back on a disk that is still full: the
// file opens (its index file is there) but takes no writes. The restore the
// teacher confirms says why it cannot go on, and once there is room, the
// offer taken again restores the exam.
TEST_F(InterruptedExamOnASmallDisk, ARestoreThatCannotWriteSaysWhyAndIsTriedAgain) {
  ASSERT_TRUE(console_.Start(*folder_));
  ASSERT_TRUE(console_.WaitWindow(kLogin));
  console_.Kill();
  ASSERT_TRUE(std::filesystem::exists(DatabaseFile() + "-shm"));
  Fill();

  SignIn();
  std::string offer = Offer();
  ASSERT_FALSE(offer.empty());
  ASSERT_TRUE(console_.Click(offer, "confirmBtn"));
  EXPECT_EQ(BoxText().rfind("无法恢复考试：监考机数据所在磁盘已满", 0), 0u) << BoxText();
  MakeRoom();
  ASSERT_TRUE(AnswerBox(true));
  offer = Offer();
  ASSERT_FALSE(offer.empty());
  ASSERT_TRUE(console_.Click(offer, "confirmBtn"));
  ASSERT_TRUE(WaitDetailPage());
  EXPECT_TRUE(OfferGone());
  EXPECT_EQ(console_.Rows(list_, "detailList").size(), 3u);
  EXPECT_EQ(StoredStatus("9001"), 3);
  console_.Kill();
}

// Another program holds the database when the console starts: the teacher
// is told so before anything reads it, and once it lets go the interrupted
// exam is offered and restored.
TEST_F(InterruptedExam, ADatabaseHeldAtStartIsToldAndTheRestoreComesOnceItIsLetGo) {
  auto holder = std::make_unique<FileHolder>(CDatabase::DatabasePath(folder_->path()));
  onStarted_ = [&] {
    const std::string told = BoxText();
    EXPECT_EQ(told.rfind("本地数据库正被其他程序占用", 0), 0u) << told;
    EXPECT_TRUE(console_.Png(console_.WindowWithSkin(kPopSkin), PngPath(*folder_, "held_at_start.png")));
    holder.reset();
    ASSERT_TRUE(AnswerBox(true));
  };
  SignIn();
  const std::string offer = Offer();
  ASSERT_FALSE(offer.empty());
  ASSERT_TRUE(console_.Click(offer, "confirmBtn"));
  ASSERT_TRUE(WaitDetailPage());
  EXPECT_EQ(console_.Rows(list_, "detailList").size(), 3u);
  console_.Kill();
}

// Teacher2 ran the session. Teacher1 is asked to sign in as him: yes takes
// him back to the login window with the session kept; no gives it up.
TEST_F(InterruptedExam, OnlyTheTeacherWhoRanItRestoresIt) {
  folder_->SetIni("history.ini", "login", "teacher_id", "5002");
  folder_->SetIni("history.ini", "login", "teacher_name", "teacher2");
  const std::string refusal =
      "当前监考老师账号并非teacher2老师，无法恢复异常考试，是否重新登录？取消将失去所有异常考生考试包";
  SignIn();
  std::string offer = Offer();
  ASSERT_FALSE(offer.empty());
  ASSERT_TRUE(console_.Click(offer, "confirmBtn"));
  EXPECT_EQ(BoxText(), refusal);
  ASSERT_TRUE(AnswerBox(true));
  ASSERT_TRUE(console_.WaitClosed(list_, false));
  ASSERT_TRUE(console_.WaitWindow(kLogin, true));
  EXPECT_TRUE(OfferGone());
  EXPECT_EQ(CallCount("getExamContent"), 0u);
  EXPECT_EQ(StoredStatus("9001"), 3);

  // Signed in again as teacher1 all the same: this time he gives it up.
  ASSERT_TRUE(console_.WaitText(kLogin, "loginBtn", "登录"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Type(kLogin, "nameEdit", "teacher1"); }));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Type(kLogin, "pwdEdit", "123456"); }));
  ASSERT_TRUE(console_.Click(kLogin, "loginBtn"));
  list_ = console_.WaitWindowWithSkin(kListSkin);
  ASSERT_FALSE(list_.empty());
  offer = Offer();
  ASSERT_FALSE(offer.empty());
  ASSERT_TRUE(console_.Click(offer, "confirmBtn"));
  EXPECT_EQ(BoxText(), refusal);
  ASSERT_TRUE(AnswerBox(false));
  EXPECT_TRUE(OfferGone());
  EXPECT_TRUE(console_test::WaitUntil([&] { return StoredStatus("9001") == 0; }));
  EXPECT_EQ(Tab(), 0);
  EXPECT_EQ(CallCount("getExamContent"), 0u);
  Exit();
}

// Teacher1 entered the exam and the console died with it under way. Every
// sign-in rewrites the login history, so teacher2's own sign-ins must not
// make the session his: he is refused again after the console restarts.
TEST_F(ExamRoom, AnInterruptedExamIsRestoredOnlyByTheTeacherWhoEnteredIt) {
  StartWeb(kOnly9001);
  SignIn();
  WaitListShown();
  ASSERT_TRUE(console_.Click(list_, "enterBtn"));
  ASSERT_TRUE(WaitDetailPage());
  console_.Kill();
  {
    CDatabase db;
    ASSERT_TRUE(db.Open(folder_->path()));
    ExamData exam = db.GetExamRecord("9001");
    exam.exam_status = 3;
    ASSERT_TRUE(db.UpdateExamRecord(exam));
    db.Close();
  }
  const std::string refusal =
      "当前监考老师账号并非teacher1老师，无法恢复异常考试，是否重新登录？取消将失去所有异常考生考试包";
  for (int restart = 0; restart < 2; ++restart) {
    SCOPED_TRACE(restart);
    SignIn({}, "teacher2");
    const std::string offer = console_.WaitWindowWithSkin("excp_exam_wnd.xml");
    ASSERT_FALSE(offer.empty());
    EXPECT_EQ(console_.Text(offer, "teacher_name"), "teacher1");
    ASSERT_TRUE(console_.Click(offer, "confirmBtn"));
    EXPECT_EQ(BoxText(), refusal);
    ASSERT_TRUE(AnswerBox(true));
    ASSERT_TRUE(console_.WaitWindow(kLogin, true));
    console_.Kill();
  }
  EXPECT_EQ(CallCount("getExamContent"), 1u);
  CDatabase db;
  ASSERT_TRUE(db.Open(folder_->path()));
  EXPECT_EQ(db.GetExamRecord("9001").exam_status, 3);
}

// The exam ended while the console was away: it cannot be restored.
class InterruptedEndedExam : public InterruptedExam {
 protected:
  void SetUp() override { Seed("DELETE FROM exams WHERE id <> 9005 AND client_type = 2;", 9005, 0); }
};

TEST_F(InterruptedEndedExam, IsNotRestoredAndIsGivenUp) {
  SignIn();
  const std::string offer = Offer();
  ASSERT_FALSE(offer.empty());
  ASSERT_TRUE(console_.Click(offer, "confirmBtn"));
  EXPECT_EQ(BoxText(), "考试结束时间已过，不能恢复考试");
  ASSERT_TRUE(AnswerBox(true));
  EXPECT_TRUE(OfferGone());
  EXPECT_TRUE(console_test::WaitUntil([&] { return StoredStatus("9005") == 0; }));
  EXPECT_EQ(CallCount("getExamContent"), 0u);
  EXPECT_EQ(Tab(), 0);
  Exit();
}

// An interrupted training: the console shows the list of trainings at
// sign-in by itself, though it starts with the exams.
class InterruptedTraining : public InterruptedExam {
 protected:
  void SetUp() override { Seed("", 9002, 1); }
  void TearDown() override {
    InterruptedExam::TearDown();
    std::ifstream pid(folder_->File("scoring.pid"));
    long scoring = 0;
    if (pid >> scoring && scoring > 0) ::kill(static_cast<pid_t>(scoring), SIGKILL);
  }
  void ShowTrainings() { SignIn(); }
};

// The teacher signs in and is offered the training's restore at once,
// without switching the list himself; the list shown is the trainings'.
TEST_F(InterruptedTraining, IsOfferedAtSignInThoughTheExamsAreShownFirst) {
  ShowTrainings();
  const std::string offer = Offer();
  ASSERT_FALSE(offer.empty()) << "the training was not offered";
  EXPECT_EQ(console_.Text(offer, "paper_name"), "听说训练一");
  auto calls = console_test::CallRecords(web_, "getExamList");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(console_test::RecordParam(calls[0], "client_type"), "2");
  EXPECT_EQ(console_test::RecordParam(calls[1], "client_type"), "3");
  EXPECT_EQ(console_.Text(list_, "typeBtn"), "什么是训练模式？");
  console_.Kill();
}

// The restored training goes on where it stood: its clock runs again and
// its answers are scored as they come, so the scoring program is started.
TEST_F(InterruptedTraining, RunsOnWithItsClockAndItsScoring) {
  {
    std::ofstream program(folder_->File("Davizevo"));
    program << "#!/bin/sh\necho $$ > scoring.pid\nexec sleep 600\n";
  }
  std::filesystem::permissions(folder_->File("Davizevo"), std::filesystem::perms::owner_all);
  ShowTrainings();
  const std::string offer = Offer();
  ASSERT_FALSE(offer.empty());
  ASSERT_TRUE(console_.Click(offer, "confirmBtn"));
  ASSERT_TRUE(WaitDetailPage());
  EXPECT_EQ(console_.Rows(list_, "detailList").size(), 3u);
  EXPECT_TRUE(console_.Visible(list_, "practiceTime"));
  EXPECT_TRUE(console_test::WaitUntil([&] { return std::filesystem::exists(folder_->File("scoring.pid")); }));
  // The clock counts on from its start.
  EXPECT_TRUE(console_test::WaitUntil([&] {
    const std::string t = console_.Text(list_, "pracClockTime");
    return !t.empty() && t != "0小时 0分钟 01秒";
  }));
  console_.Kill();
}

// A unified training is not listed in training mode, but its interrupted
// session is still offered for restoring.
class InterruptedUnifiedTraining : public InterruptedTraining {
 protected:
  void SetUp() override { Seed("UPDATE exams SET mode_type = '41' WHERE id = 9002;", 9002, 1); }
};

TEST_F(InterruptedUnifiedTraining, IsOfferedThoughItIsNotListed) {
  ShowTrainings();
  const std::string offer = Offer();
  ASSERT_FALSE(offer.empty());
  EXPECT_EQ(console_.Text(offer, "paper_name"), "听说训练一");
  console_.Kill();
}

// An interrupted exam that neither list shows is not offered: entering
// another exam asks the teacher first, as it gives the session up. No keeps
// the session; yes gives it up and enters.
class InterruptedUnlistedExam : public InterruptedExam {
 protected:
  void SetUp() override { Seed(kOnly9001, 9004, 0); }
};

TEST_F(InterruptedUnlistedExam, EnteringAnotherExamAsksFirst) {
  SignIn();
  WaitListShown();
  ASSERT_EQ(ExamTitles(), std::vector<std::string>{"期中口语考试"});
  EXPECT_TRUE(console_.WindowWithSkin("excp_exam_wnd.xml", false).empty());
  const std::string question =
      "上次考试未正常结束，尚未恢复。进入考试将放弃恢复：其学生需重新登录，已收到的答案包仍会上传。是否继续？";
  ASSERT_TRUE(console_.Click(list_, "enterBtn"));
  EXPECT_EQ(BoxText(), question);
  ASSERT_TRUE(AnswerBox(false));
  EXPECT_EQ(Tab(), 0);
  EXPECT_EQ(CallCount("getExamContent"), 0u);
  EXPECT_EQ(StoredStatus("9004"), 3);

  ASSERT_TRUE(console_.Click(list_, "enterBtn"));
  EXPECT_EQ(BoxText(), question);
  ASSERT_TRUE(AnswerBox(true));
  ASSERT_TRUE(WaitDetailPage());
  EXPECT_EQ(StoredStatus("9004"), 0);
  Exit();
}

TEST_F(InterruptedExam, DecliningResetsTheRowsAndEnteringWaitsTenSeconds) {
  SignIn();
  const std::string offer = Offer();
  ASSERT_FALSE(offer.empty());
  ASSERT_TRUE(console_.Click(offer, "cancelBtn"));
  WaitListShown();
  {
    CDatabase db;
    ASSERT_TRUE(db.Open(folder_->path()));
    EXPECT_TRUE(console_test::WaitUntil([&] { return db.GetExamRecord("9001").exam_status == 0; }));
    for (const StudentData& s : db.GetStudentRecords("9001", false)) {
      EXPECT_EQ(s.stuSt, 0) << s.uidStr;
      EXPECT_EQ(s.connSt, 0) << s.uidStr;
      EXPECT_EQ(s.ipStr, "-") << s.uidStr;
      EXPECT_NE(s.examNumStr, "1") << s.uidStr;  // no longer of that session
    }
    db.Close();
  }
  ASSERT_TRUE(console_.Click(list_, "enterBtn"));
  const std::string wait = console_.WaitWindowWithSkin("cancel_waiting_wnd.xml");
  ASSERT_FALSE(wait.empty());
  EXPECT_EQ(CallCount("getExamContent"), 0u);
  ASSERT_TRUE(WaitDetailPage());
  EXPECT_TRUE(console_.WindowWithSkin("cancel_waiting_wnd.xml", false).empty());
  EXPECT_TRUE(console_.Rows(list_, "detailList").empty());
  // The offer is made once.
  ASSERT_TRUE(console_.Click(list_, "returnListBtn"));
  WaitListShown();
  EXPECT_TRUE(console_.WindowWithSkin("excp_exam_wnd.xml", false).empty());
  Exit();
}

}  // namespace

namespace {

TEST_F(ExamRoom, NetworkLabelFollowsThePingsOfTheServiceHost) {
  StartWeb(kOnly9001);
  SignIn();
  WaitListShown();
  ASSERT_TRUE(console_.Click(list_, "enterBtn"));
  ASSERT_TRUE(WaitDetailPage());
  EXPECT_TRUE(console_.Visible(list_, "networkWrap"));
  // The first ping goes out as the window opens; an answer within 100 ms is
  // good, a machine without ICMP sockets has no network.
  ASSERT_TRUE(console_test::WaitUntil([&] {
    const std::string logs = folder_->Logs();
    return logs.find("ping socket init") != std::string::npos || logs.find("no usable ICMP") != std::string::npos;
  }));
  const bool icmp = folder_->Logs().find("no usable ICMP") == std::string::npos;
  EXPECT_TRUE(console_.WaitText(list_, "networkLab", icmp ? "<c #37B76E>良好</c>" : "<c #ff0200>断开</c>"));
  Exit();
}

TEST_F(ExamRoom, AHostThatDoesNotResolveShowsNoNetwork) {
  StartWeb(kOnly9001);
  SignIn({"SITE_PING_HOST=no-such-host.invalid"});
  WaitListShown();
  ASSERT_TRUE(console_.Click(list_, "enterBtn"));
  ASSERT_TRUE(WaitDetailPage());
  ASSERT_TRUE(console_test::WaitUntil([&] { return folder_->Logs().find("does not resolve") != std::string::npos; }));
  EXPECT_TRUE(console_.WaitText(list_, "networkLab", "<c #ff0200>断开</c>"));
  Exit();
}

TEST_F(ExamRoom, CountdownTipsTenMinutesBeforeTheEnd) {
  StartWeb(
      "DELETE FROM exams WHERE client_type = 2;"
      "INSERT INTO exams VALUES (9021, '1001', 5001, '即将结束的考试', 2, '11', '821', '口语试卷E', '8821',"
      " strftime('%s','now') - 3600, strftime('%s','now') - 60, strftime('%s','now') + 630, 1800, 100, 1);"
      "INSERT INTO exam_classes VALUES (9021, 301);");
  SignIn();
  WaitListShown();
  ASSERT_TRUE(console_.Click(list_, "enterBtn"));
  ASSERT_TRUE(WaitDetailPage());
  EXPECT_EQ(console_.Text(list_, "clockName"), "距离结束：");
  // (The exam ends 630 s after the stand-in starts: signing in and entering
  // may take long on a loaded machine, and the tip comes only when the
  // countdown passes 600 s while the page shows.)
  // (The clock's digits share their names with the rows of the exam list;
  // the tip tells that the tick at 600 seconds came.)
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Visible(list_, "clockWnd"); }));
  ASSERT_TRUE(console_.Click(list_, "clockCloseBtn"));
  EXPECT_FALSE(console_.Visible(list_, "clockWnd"));
  Exit();
}

}  // namespace
