// The student client's helpers: the window header, state names and words,
// the day log, INI values and the MAC choice.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "Student/adapters.h"
#include "Student/daylog.h"
#include "Student/sessionstate.h"
#include "Student/statusword.h"
#include "Student/versionini.h"
#include "Student/windowheader.h"
#include "protocol/statusword.h"
#include "tests/Student/student_test_support.h"

namespace {

// The process id keeps test programs running at the same time apart. A directory that already
// exists is reused with its contents, and nothing removes it here, so each caller ends with
// remove_all.
std::filesystem::path TempDir(const std::string& what) {
  auto dir = std::filesystem::temp_directory_path() / (what + "-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(WindowHeaderTest, WidthsFollowTheTextsAndEmptyFieldsShowADash) {
  struct Case {
    std::string place, title;
    // Zero counts as no seat and is shown as a dash, like an empty student number.
    int seat;
    std::string studentNo;
    // Widths count characters, not UTF-8 bytes. The place takes 12 for each, so 10 characters give
    // 120 and 20 give 240. The title takes 22 for each plus 4, so 24 characters give 532 and 25
    // give 554. The lab stays at 375 for the two shorter places and grows to 405 only for the
    // longest.
    int placeWidth, labWidth, titleWidth;
    const char* seatText;
    const char* noText;
  } cases[] = {
      {"北京市海淀区第一中学", std::string(24, 'x'), 0, "", 120, 375, 532, "-", "-"},
      {"北京市海淀区第一中学北京市海淀区第一中学", std::string(25, 'x'), 12, "20230101", 240, 405, 554, "12",
       "20230101"},
      {"一中", "英语听说期末考试", 3, "7", 24, 375, 22 * 8 + 4, "3", "7"},
  };
  for (const Case& c : cases) {
    StudentFrame w(FixtureSkin("header.xml"));
    HWND h = OpenFrame(w);
    ASSERT_NE(h, 0u);
    // FillHeader is handed only the paint manager, so the texts and the mode reach it through
    // these globals, which must be set before the call.
    g_placeName = c.place;
    g_examTitle = c.title;
    g_seatNo = c.seat;
    g_studentNo = c.studentNo;
    g_realName = "张三";
    g_isTrainMode = 0;
    FillHeader(w.m_pm);
    EXPECT_EQ(w.m_pm.FindControl("placeLab")->GetMinWidth(), c.placeWidth) << c.place;
    // Equal minimum and maximum pin the label to exactly this width, whatever the layout would
    // give it.
    EXPECT_EQ(w.m_pm.FindControl("placeLab")->GetMaxWidth(), c.placeWidth) << c.place;
    EXPECT_EQ(w.m_pm.FindControl("lab")->GetMaxWidth(), c.labWidth) << c.place;
    EXPECT_EQ(w.m_pm.FindControl("exam_title")->GetMaxWidth(), c.titleWidth) << c.title;
    EXPECT_EQ(w.m_pm.FindControl("exam_title")->GetToolTip(), c.title);
    EXPECT_EQ(w.m_pm.FindControl("seat_no")->GetText(), c.seatText);
    EXPECT_EQ(w.m_pm.FindControl("student_no")->GetText(), c.noText);
    EXPECT_EQ(w.m_pm.FindControl("user_name")->GetText(), "张三");
    EXPECT_TRUE(w.m_pm.FindControl("logoHl")->IsVisible());
    EXPECT_TRUE(w.m_pm.FindControl("left_part")->IsVisible());
    CloseWnd(h);
  }
}

TEST(WindowHeaderTest, RunningTrainingHidesTheStudentPart) {
  UseRealSkins();
  StudentFrame w(FixtureSkin("header.xml"));
  HWND h = OpenFrame(w);
  ASSERT_NE(h, 0u);
  g_isTrainMode = 1;
  g_progessType = 3;
  // The name is set on purpose: the empty user_name below then shows that the training branch held
  // it back, not that there was no name to show.
  g_realName = "李四";
  FillHeader(w.m_pm);
  EXPECT_FALSE(w.m_pm.FindControl("left_part")->IsVisible());
  EXPECT_EQ(w.m_pm.FindControl("user_name")->GetText(), "");
  // These globals outlive the test. The width test sets g_isTrainMode itself but not
  // g_progessType, so a 3 left here would reach it if the tests ran in another order.
  g_isTrainMode = 0;
  g_progessType = 0;
  CloseWnd(h);
}

TEST(StatusWordTest, ExamStateNamesAndWords) {
  struct Case {
    unsigned state;
    const char* name;
  } cases[] = {{0, "OnNotInSt"},
               {2, "OnLoginSt"},
               {3, "OnStartSt"},
               {4, "ExamStatus unknown type"},
               {5, "OnEndSt"},
               {8, "OnConsultEndSt"},
               {9, "ExamStatus unknown type"}};
  for (const Case& c : cases) EXPECT_EQ(GetExamStateName(c.state), c.name) << c.state;
  EXPECT_EQ(TestProgressWord(4), "正在答卷");
  EXPECT_EQ(StudentFlagWord(2), "作弊");
  EXPECT_EQ(HandlingWord(2), "取消资格");
  EXPECT_EQ(TransferWord(0), "-");
  EXPECT_EQ(ConnectStateWord(2), "");
  EXPECT_EQ(HandlingWord(3), "");
}

// The student shows the words of the keys the console sends, from the one
// set of tables; only the console's own import handling has no word.
TEST(StatusWordTest, WordsAreThoseOfTheSharedTables) {
  // The range takes in a negative key, so the student's functions and the shared tables must agree
  // on what they give there too, not only on the words of valid keys.
  for (int key = -1; key <= 7; ++key) {
    EXPECT_EQ(ConnectStateWord(key), StatusWord(ConnStatusMap, key)) << key;
    EXPECT_EQ(TestProgressWord(key), StatusWord(TestProcMap, key)) << key;
    EXPECT_EQ(StudentFlagWord(key), StatusWord(StuFlagMap, key)) << key;
    EXPECT_EQ(TransferWord(key), StatusWord(TransStatusMap, key)) << key;
    if (key != kHandleManualImport) {
      EXPECT_EQ(HandlingWord(key), StatusWord(HandleStatusMap, key)) << key;
    }
  }
}

TEST(DayLogTest, LinesCarryLevelTimeAndTextInTodaysFile) {
  EXPECT_EQ(FormatLogLine('I', "2024-05-06 08:01:02", "log init successfully"),
            "I [2024-05-06 08:01:02] log init successfully");
  auto dir = TempDir("studentlog");
  // If this line were kept and written after the log opens, the match over the whole file further
  // down would fail.
  LogInfo("before the log is open");  // dropped, no crash
  ASSERT_TRUE(OpenLogFile(dir.string() + "/logs"));
  LogInfo("log init successfully");
  LogError("连接监考机失败");
  // The file is closed before it is read back, so the check does not depend on when written lines
  // reach the disk.
  CloseLogFile();
  // The empty braces stand for the end iterator, so the vector collects every entry of the
  // directory.
  auto files = std::vector<std::filesystem::path>(std::filesystem::directory_iterator(dir / "logs"), {});
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(\d{8}\.log)")));
  // Binary mode keeps the carriage returns, which the pattern expects at the end of each line.
  std::ifstream in(files[0], std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(std::regex_match(all, std::regex(R"(I \[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] log init successfully\r\n)"
                                               R"(E \[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] 连接监考机失败\r\n)")))
      << all;
  std::filesystem::remove_all(dir);
}

TEST(VersionIniTest, EmptyAndMissingValuesGiveTheDefault) {
  auto dir = TempDir("studentini");
  std::string file = (dir / "history.ini").string();
  WriteVersionIni("config", "ip", "192.168.1.20", file);
  // The key is present but has no value. Reading it gives the caller's default of 30001, just as
  // for a key that was never written, so a reader cannot tell the two apart.
  WriteVersionIni("config", "port", "", file);
  EXPECT_EQ(ReadVersionIni("config", "ip", "", file), "192.168.1.20");
  EXPECT_EQ(ReadVersionIni("config", "port", "30001", file), "30001");
  EXPECT_EQ(ReadVersionIni("config", "none", "x", file), "x");
  std::filesystem::remove_all(dir);
}

TEST(AdapterTest, MacOfTheFirstAdapterWithAnAddress) {
  std::vector<AdapterInfo> adapters = {
      {"a", "eth0", "00-00-00-00-00-01", "0.0.0.0", "0.0.0.0", "0.0.0.0"},
      {"b", "eth1", "00-1A-2B-3C-4D-5E", "192.168.1.9", "255.255.255.0", "192.168.1.1"},
      {"c", "eth2", "00-1A-2B-3C-4D-5F", "10.0.0.2", "255.0.0.0", "0.0.0.0"},
  };
  EXPECT_EQ(GetMacOfFirstIp(adapters), "00-1A-2B-3C-4D-5E");
  EXPECT_EQ(GetMacOfFirstIp({adapters[0]}), "");
  EXPECT_EQ(GetMacOfFirstIp(std::vector<AdapterInfo>{}), "");
}

}  // namespace
