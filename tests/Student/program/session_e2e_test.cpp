// The real student program through a whole exam day against a console that
// opens logins, serves the exam package and an update: login (one account
// and a choice of two), the device test passed, the page for each exam
// state, the package's MD5 check and unzip, the bounded retries and the
// hand-over to the updater.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "tests/Student/program/fake_console.h"
#include "tests/Student/program/student_harness.h"

namespace {

namespace fs = std::filesystem;
using student_test::FakeConsole;
using student_test::Md5Hex;
using student_test::PassDeviceTest;
using student_test::PngPath;
using student_test::Student;
using student_test::StudentFolder;
using student_test::WaitUntil;
using student_test::ZipOf;

class StudentSession : public ::testing::Test {
 protected:
  void SetUp() override {
    console_.examPackage = ZipOf({{"index.html", "<html>exam</html>"}, {"media/1.mp3", "ID3"}});
    console_.md5 = Md5Hex(console_.examPackage);
    folder_ = std::make_unique<StudentFolder>(std::map<std::string, std::string>{{"download_md5_attempts", "3"},
                                                                                 {"download_retry_pause_ms", "50"},
                                                                                 {"updater_wait_seconds", "2"},
                                                                                 {"file_recv_timeout_ms", "2000"}});
    folder_->SetMicrophone(16000);
    folder_->UseConsole(console_.port());
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << "the student program is " << (student_.Running() ? "running" : "gone") << "\n";
  }

  void StartToLogin() {
    ASSERT_TRUE(student_.Start(*folder_));
    ASSERT_TRUE(WaitUntil([&] { return student_.Visible(student_.MainWindow(), "login_submit"); }));
    EXPECT_EQ(student_.Main("seatNoLab"), "005");
    Png("login");
  }

  void LogIn(const std::string& name) {
    ASSERT_TRUE(student_.Type(student_.MainWindow(), "edit_username", name));
    ASSERT_TRUE(student_.Type(student_.MainWindow(), "edit_password", "123456"));
    ASSERT_TRUE(student_.Click(student_.MainWindow(), "login_submit"));
  }

  void Png(const std::string& name) {
    const std::string path = PngPath(name);
    if (!path.empty()) {
      EXPECT_TRUE(student_.Png(student_.MainWindow(), path));
    }
  }

  std::string Center() { return student_.Main("center_text"); }

  FakeConsole console_;
  std::unique_ptr<StudentFolder> folder_;
  Student student_;
};

TEST_F(StudentSession, LogsInDownloadsWaitsAndEndsTheExam) {
  StartToLogin();
  LogIn(" s7001 ");
  ASSERT_TRUE(student_.WaitMainText("user_name", "张三"));
  EXPECT_EQ(student_.Main("user_uid"), "s7001");
  EXPECT_EQ(student_.Main("user_class"), "初三(1)班");
  EXPECT_FALSE(student_.Visible(student_.MainWindow(), "close"));
  Png("confirm");
  ASSERT_TRUE(student_.Click(student_.MainWindow(), "confirm_meg"));
  ASSERT_TRUE(PassDeviceTest(student_));
  ASSERT_TRUE(student_.WaitMainText("center_text", "等待考试开始..."));
  Png("waiting");
  EXPECT_EQ(folder_->ReadText("exam/9001/index.html"), "<html>exam</html>");
  EXPECT_EQ(folder_->ReadText("exam/9001/media/1.mp3"), "ID3");
  EXPECT_EQ(console_.FileRequests(8), 1);
  EXPECT_GE(console_.Count(24), 1);                                 // the MD5 was asked for
  EXPECT_TRUE(WaitUntil([&] { return console_.Count(17) == 1; }));  // the device test ended
  EXPECT_EQ(folder_->Logs().find("tok-SECRET-7"), std::string::npos);

  console_.SendExamInfo(3);
  // The exam window shows the package's page until the console ends the exam.
  ASSERT_TRUE(student_.WaitSkin("exam_wnd.xml"));
  console_.SendExamInfo(5);
  ASSERT_TRUE(student_.WaitSkin("exam_wnd.xml", false));
  ASSERT_TRUE(WaitUntil([&] { return student_.Main("center_text1") == "本次考试已结束"; }));
  EXPECT_EQ(student_.Main("center_text2"), "请不要再操作电脑, 并听从监考老师安排");
  Png("ended");
}

TEST_F(StudentSession, ChoosesBetweenTwoAccounts) {
  StartToLogin();
  LogIn("twin");
  ASSERT_TRUE(WaitUntil([&] { return student_.Visible(student_.MainWindow(), "unameCb"); }));
  EXPECT_FALSE(student_.Visible(student_.MainWindow(), "user_uid"));
  EXPECT_EQ(student_.Main("user_name"), "twin");
  // Nothing chosen yet: the confirmation asks for an account.
  ASSERT_TRUE(student_.Click(student_.MainWindow(), "confirm_meg"));
  EXPECT_EQ(student_.AnswerPop(), "请选择Vudaze号");
  // The second account, by keyboard.
  ASSERT_TRUE(student_.Click(student_.MainWindow(), "unameCb"));
  student_.Request("{\"op\":\"key\",\"window\":" + student_.MainWindow() + ",\"key\":40}");
  student_.Request("{\"op\":\"key\",\"window\":" + student_.MainWindow() + ",\"key\":40}");
  ASSERT_TRUE(student_.WaitMainText("user_name", "乙同学"));
  ASSERT_TRUE(student_.Click(student_.MainWindow(), "confirm_meg"));
  ASSERT_TRUE(PassDeviceTest(student_));
  EXPECT_EQ(console_.Count(6), 1);
  ASSERT_TRUE(student_.WaitMainText("center_text", "等待考试开始..."));
}

// The confirmation page says aloud to check the name shown, with the prompt
// the client ships; confirming or going back stops it.
TEST_F(StudentSession, TheConfirmationPageSpeaksItsPromptUntilConfirmedOrCancelled) {
  const std::string prompt = folder_->File("audio/check_message.mp3");
  const std::string stop = "EndPlay: stop and release audio recource";
  auto stops = [&] {
    const std::string logs = folder_->Logs();
    size_t n = 0;
    for (size_t at = logs.find(stop); at != std::string::npos; at = logs.find(stop, at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(fs::exists(prompt));
  StartToLogin();
  LogIn("s7001");
  ASSERT_TRUE(student_.WaitMainText("user_name", "张三"));
  ASSERT_TRUE(folder_->WaitLog("audio file exit: " + prompt));
  ASSERT_TRUE(folder_->WaitLog("start play audio : " + prompt));
  size_t before = stops();
  ASSERT_TRUE(student_.Click(student_.MainWindow(), "cancel_meg"));
  ASSERT_TRUE(WaitUntil([&] { return student_.Visible(student_.MainWindow(), "login_submit"); }));
  EXPECT_GT(stops(), before);

  LogIn("s7001");
  ASSERT_TRUE(WaitUntil([&] { return student_.Visible(student_.MainWindow(), "confirm_meg"); }));
  before = stops();
  ASSERT_TRUE(student_.Click(student_.MainWindow(), "confirm_meg"));
  ASSERT_TRUE(folder_->WaitLog("click login confirm and stop play audio"));
  EXPECT_GT(stops(), before);
}

TEST_F(StudentSession, AMissingConfirmationPromptIsShownAndTheLoginGoesOn) {
  const std::string prompt = folder_->File("audio/check_message.mp3");
  ASSERT_TRUE(fs::remove(prompt));
  StartToLogin();
  LogIn("s7001");
  EXPECT_EQ(student_.AnswerPop(), "音频文件不存在！" + prompt);
  EXPECT_NE(folder_->Logs().find("func [onLoginCb]: audio file do not exist ->" + prompt), std::string::npos);
  EXPECT_EQ(student_.Main("user_name"), "张三");
  ASSERT_TRUE(student_.Click(student_.MainWindow(), "confirm_meg"));
  ASSERT_TRUE(PassDeviceTest(student_));
}

// Enter in the seat field confirms the seat, as its button does.
TEST_F(StudentSession, EnterInTheSeatFieldConfirmsTheSeat) {
  console_.seat = 0;
  ASSERT_TRUE(student_.Start(*folder_));
  ASSERT_TRUE(WaitUntil([&] { return student_.Visible(student_.MainWindow(), "seatWnd"); }));
  const int checks = console_.Count(2);
  console_.seat = 12;
  ASSERT_TRUE(student_.Type(student_.MainWindow(), "seatEdit", "12"));
  student_.Request("{\"op\":\"key\",\"window\":" + student_.MainWindow() + ",\"key\":13}");
  ASSERT_TRUE(student_.WaitMainText("seatNoLab", "012"));
  EXPECT_FALSE(student_.Visible(student_.MainWindow(), "seatWnd"));
  // The pane shows the seat as it is sent; the console reads it after.
  EXPECT_TRUE(WaitUntil([&] { return console_.Count(2) > checks; }));
  EXPECT_EQ(folder_->Logs().find("Not allow Login"), std::string::npos);
}

// A console that cannot store the seat typed (its database takes no
// writes) answers with no seat: the student is asked again, and told why;
// with none asked for, the pane asks without a word.
TEST_F(StudentSession, ASeatTheConsoleCouldNotStoreIsAskedForAgainWithTheReason) {
  console_.seat = 0;
  ASSERT_TRUE(student_.Start(*folder_));
  ASSERT_TRUE(WaitUntil([&] { return student_.Visible(student_.MainWindow(), "seatWnd"); }));
  EXPECT_EQ(student_.AnswerPop(1000), "<no box>");
  const int checks = console_.Count(2);
  ASSERT_TRUE(student_.Type(student_.MainWindow(), "seatEdit", "12"));
  ASSERT_TRUE(student_.Click(student_.MainWindow(), "seat_okBtn"));
  EXPECT_EQ(student_.AnswerPop(), "监考机暂时未能保存考试机号，请联系监考老师后重新设置");
  EXPECT_EQ(console_.Count(2), checks + 1);
  EXPECT_TRUE(WaitUntil([&] { return student_.Visible(student_.MainWindow(), "seatWnd"); }));
  EXPECT_NE(folder_->Logs().find("监考机未能保存考试机号:12"), std::string::npos);
}

TEST_F(StudentSession, ExamStatesSwitchThePages) {
  console_.examStatus = 0;
  ASSERT_TRUE(student_.Start(*folder_));
  ASSERT_TRUE(student_.WaitMainText("center_text", "未允许登录, 请稍等..."));
  Png("logins_not_open");
  console_.SendExamInfo(2);
  ASSERT_TRUE(WaitUntil([&] { return student_.Visible(student_.MainWindow(), "login_submit"); }));
  console_.SendExamInfo(8);
  ASSERT_TRUE(WaitUntil([&] { return student_.Main("center_text1") == "本次查阅已结束"; }));
  console_.SendExamInfo(6);
  ASSERT_TRUE(folder_->WaitLog("receive examstatus : 6"));
  ASSERT_TRUE(student_.WaitMainText("center_text", "未允许登录, 请稍等..."));
  EXPECT_EQ(student_.Main("exam_title"), "八年级英语听说");
  // A forced full screen covers the desktop (1920 x 1080 without a display).
  console_.windowFlag = 1;
  console_.SendExamInfo(2);
  ASSERT_TRUE(WaitUntil([&] {
    return student_.Request("{\"op\":\"windows\"}")
               .find(
                   "\"skin\":\"main_wnd.xml\",\"visible\":true,\"modal\":false,"
                   "\"iconic\":false,\"rect\":[0,0,1920,1080]") != std::string::npos;
  })) << student_.Request("{\"op\":\"windows\"}");
}

TEST_F(StudentSession, SoundOffIsWarnedOverTheMainWindowAndTheDayGoesOn) {
  // Playback at 0; the recording level is the program's own 50 and stays quiet.
  folder_ = std::make_unique<StudentFolder>(
      std::map<std::string, std::string>{{"volume", "fake"}, {"fake_volume_level", "0"}});
  folder_->UseConsole(console_.port());
  ASSERT_TRUE(student_.Start(*folder_));
  EXPECT_EQ(student_.AnswerPop(), "系统检测到没有声音，请咨询监考老师，检查电脑是否被设置了静音");
  ASSERT_TRUE(WaitUntil([&] { return student_.Visible(student_.MainWindow(), "login_submit"); }));
  LogIn("s7001");
  ASSERT_TRUE(student_.WaitMainText("user_name", "张三"));
  EXPECT_EQ(student_.WindowOfSkin("pop_wnd.xml"), "");  // warned once only, for the playback
}

// Two free UDP ports in a row, for two consoles' discovery.
int FreeUdpPair() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int a = socket(AF_INET, SOCK_DGRAM, 0), b = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    socklen_t len = sizeof at;
    bind(a, reinterpret_cast<sockaddr*>(&at), len);
    getsockname(a, reinterpret_cast<sockaddr*>(&at), &len);
    const int port = ntohs(at.sin_port);
    at.sin_port = htons(static_cast<uint16_t>(port + 1));
    const bool free = port < 65535 && bind(b, reinterpret_cast<sockaddr*>(&at), len) == 0;
    close(a);
    close(b);
    if (free) return port;
  }
  return 0;
}

TEST_F(StudentSession, TheChooserListsEveryConsoleThatAnswersDiscovery) {
  FakeConsole second("127.0.0.2");
  const int first = FreeUdpPair();
  ASSERT_NE(first, 0);
  ASSERT_TRUE(console_.AnswerDiscovery(first, "王老师", "八年级期中"));
  ASSERT_TRUE(second.AnswerDiscovery(first + 1, "李老师", "九年级模拟"));
  // Nothing saved: the student searches and finds both.
  folder_ = std::make_unique<StudentFolder>(std::map<std::string, std::string>{
      {"discovery_first_port", std::to_string(first)}, {"discovery_address", "127.0.0.1"}});
  ASSERT_TRUE(student_.Start(*folder_));
  ASSERT_TRUE(student_.WaitSkin("selectIP_wnd.xml"));
  const std::string chooser = student_.WindowOfSkin("selectIP_wnd.xml");
  std::string rows;
  ASSERT_TRUE(WaitUntil([&] {
    rows = student_.Request("{\"op\":\"get\",\"window\":" + chooser + ",\"control\":\"detailList\"}");
    return rows.find("127.0.0.2") != std::string::npos;
  })) << rows;
  EXPECT_NE(rows.find("[\"王老师\",\"八年级期中\",\"127.0.0.1\"]"), std::string::npos) << rows;
  EXPECT_NE(rows.find("[\"李老师\",\"九年级模拟\",\"127.0.0.2\"]"), std::string::npos) << rows;
  EXPECT_EQ(console_.Count(2) + second.Count(2), 0);  // connected to neither before a choice
}

// The student chooses a console from those that answered discovery; once
// connected, that console gives the machine another seat. Chosen again from
// the list, the console brings the seat it gave last, not the one before.
TEST_F(StudentSession, ASeatTheConsoleChangesStaysWithItInTheChooser) {
  FakeConsole second("127.0.0.2");
  const int first = FreeUdpPair();
  ASSERT_NE(first, 0);
  ASSERT_TRUE(console_.AnswerDiscovery(first, "王老师", "八年级期中"));
  ASSERT_TRUE(second.AnswerDiscovery(first + 1, "李老师", "九年级模拟"));
  folder_ = std::make_unique<StudentFolder>(std::map<std::string, std::string>{
      {"discovery_first_port", std::to_string(first)}, {"discovery_address", "127.0.0.1"}});
  ASSERT_TRUE(student_.Start(*folder_));
  // Chooses the row of this machine's own console in a chooser now open.
  auto chooseFirstConsole = [&] {
    if (!student_.WaitSkin("selectIP_wnd.xml")) return false;
    const std::string chooser = student_.WindowOfSkin("selectIP_wnd.xml");
    int row = -1;
    WaitUntil([&] {
      rapidjson::Document d;
      d.Parse(student_.Request("{\"op\":\"get\",\"window\":" + chooser + ",\"control\":\"detailList\"}").c_str());
      if (d.HasParseError() || !d.IsObject() || !d.HasMember("rows") || d["rows"].Size() < 2) return false;
      for (rapidjson::SizeType i = 0; i < d["rows"].Size(); ++i) {
        const auto& cells = d["rows"][i];
        if (cells.Size() == 3 && std::string(cells[2].GetString()).rfind("127.0.0.1", 0) == 0)
          row = static_cast<int>(i);
      }
      return row >= 0;
    });
    return row >= 0 && student_.Click(chooser, "consoleRow" + std::to_string(row));
  };
  ASSERT_TRUE(chooseFirstConsole());
  ASSERT_TRUE(student_.WaitMainText("seatNoLab", "005"));  // the version reply's seat
  // Its version replies carry no seat from now on: only the change counts.
  console_.seat = 0;
  console_.SendSeat(8);
  ASSERT_TRUE(student_.WaitMainText("seatNoLab", "008"));

  const int checks = console_.Count(2);
  ASSERT_TRUE(WaitUntil([&] {
    return student_.Click(student_.MainWindow(), "selectIP_login") ||
           student_.Click(student_.MainWindow(), "selectIP_wait");
  }));
  ASSERT_TRUE(chooseFirstConsole());
  // Connected again: the seat of the choice was set before the connection.
  ASSERT_TRUE(WaitUntil([&] { return console_.Count(2) > checks; }));
  EXPECT_EQ(student_.Main("seatNoLab"), "008");
  EXPECT_EQ(second.Count(2), 0);
}

TEST_F(StudentSession, AWrongMd5IsFetchedAgainABoundedNumberOfTimes) {
  console_.md5 = std::string(32, '0');
  StartToLogin();
  LogIn("s7001");
  ASSERT_TRUE(student_.WaitMainText("user_name", "张三"));
  ASSERT_TRUE(student_.Click(student_.MainWindow(), "confirm_meg"));
  ASSERT_TRUE(PassDeviceTest(student_));
  EXPECT_EQ(student_.AnswerPop(), "试题下载失败，请联系监考老师");
  EXPECT_EQ(console_.FileRequests(8), 3);
  EXPECT_EQ(Center(), "正在下载试题, 请稍等...");
  EXPECT_FALSE(fs::exists(folder_->File("exam/9001.zip")));
}

// A transfer that breaks off, or stalls half way, is fetched again; nothing
// of it is left on disk.
class BrokenDownload : public StudentSession, public ::testing::WithParamInterface<bool> {};

TEST_P(BrokenDownload, IsFetchedAgain) {
  (GetParam() ? console_.stallTransfers : console_.cutTransfers) = 1;
  StartToLogin();
  LogIn("s7001");
  ASSERT_TRUE(student_.WaitMainText("user_name", "张三"));
  ASSERT_TRUE(student_.Click(student_.MainWindow(), "confirm_meg"));
  ASSERT_TRUE(PassDeviceTest(student_));
  ASSERT_TRUE(student_.WaitMainText("center_text", "等待考试开始..."));
  EXPECT_EQ(console_.FileRequests(8), 2);
  EXPECT_EQ(folder_->ReadText("exam/9001/index.html"), "<html>exam</html>");
  EXPECT_FALSE(fs::exists(folder_->File("exam/9001.zip.part")));
}

INSTANTIATE_TEST_SUITE_P(CutOrStalled, BrokenDownload, ::testing::Bool());

TEST_F(StudentSession, DownloadsThatKeepBreakingFailVisiblyAndLeaveNothing) {
  console_.cutTransfers = 100;
  StartToLogin();
  LogIn("s7001");
  ASSERT_TRUE(student_.WaitMainText("user_name", "张三"));
  ASSERT_TRUE(student_.Click(student_.MainWindow(), "confirm_meg"));
  ASSERT_TRUE(PassDeviceTest(student_));
  EXPECT_EQ(student_.AnswerPop(), "试题下载失败，请联系监考老师");
  EXPECT_EQ(console_.FileRequests(8), 3);
  EXPECT_FALSE(fs::exists(folder_->File("exam/9001.zip")));
  EXPECT_FALSE(fs::exists(folder_->File("exam/9001.zip.part")));
}

TEST_F(StudentSession, ABrokenUpdateLeavesNoPartialPackage) {
  console_.version = "2.3.0";
  console_.updatePackage = ZipOf({{"Vevidaz", std::string(256 * 1024, 'x')}});
  console_.cutTransfers = 1;
  ASSERT_TRUE(student_.Start(*folder_));
  ASSERT_TRUE(folder_->WaitLog("RunFileUpdate error"));
  EXPECT_FALSE(fs::exists(folder_->File("update/student.zip")));
  EXPECT_FALSE(fs::exists(folder_->File("update/student.zip.part")));
}

// The console stalls for longer than the student's receive time-out, then
// speaks again: the student, having given up the silent channel and connected
// anew, hears it.
TEST_F(StudentSession, AConsoleThatWentSilentIsHeardAgain) {
  console_.examStatus = 0;
  ASSERT_TRUE(student_.Start(*folder_));
  ASSERT_TRUE(student_.WaitMainText("center_text", "未允许登录, 请稍等..."));
  const int connections = console_.Connections();
  console_.silent = true;
  ASSERT_TRUE(WaitUntil([&] { return console_.Connections() > connections; }));
  console_.silent = false;
  console_.SendExamInfo(2);
  ASSERT_TRUE(WaitUntil([&] { return student_.Visible(student_.MainWindow(), "login_submit"); }));
}

TEST_F(StudentSession, AnUpdateWithoutItsUpdaterFailsVisibly) {
  console_.version = "2.3.0";
  console_.updatePackage = ZipOf({{"Vevidaz", "new program"}});
  ASSERT_TRUE(student_.Start(*folder_));
  EXPECT_EQ(student_.AnswerPop(), "考试机更新失败，请联系监考老师");
  EXPECT_EQ(folder_->ReadText("update/student.zip"), console_.updatePackage);
  EXPECT_EQ(folder_->Ini("version.ini", "update", "vevidaz"), "2.3.0");
  EXPECT_TRUE(student_.Running());
}

TEST_F(StudentSession, AnUpdateIsHandedToTheUpdater) {
  console_.version = "2.3.0";
  console_.updatePackage = ZipOf({{"res/xml/new.xml", "<Window/>"}});
  folder_->AddProgram(STUDENT_UPDATER_PATH, "Vidura");
  ASSERT_TRUE(student_.Start(*folder_));
  EXPECT_EQ(student_.Wait(), 0);
  EXPECT_EQ(folder_->Ini("version.ini", "running", "main"), "0");
  ASSERT_TRUE(WaitUntil([&] { return folder_->ReadText("updater.record").find("done") != std::string::npos; }));
  EXPECT_EQ(folder_->Ini("version.ini", "current", "vevidaz"), "2.3.0");
  EXPECT_EQ(folder_->Ini("version.ini", "running", "update"), "0");
  EXPECT_EQ(folder_->ReadText("res/xml/new.xml"), "<Window/>");
}

TEST_F(StudentSession, APackageThatWillNotUnzipIsFetchedTenTimesThenTheClientEnds) {
  console_.examPackage = "PK\x03\x04 damaged beyond repair";
  console_.md5 = Md5Hex(console_.examPackage);
  StartToLogin();
  LogIn("s7001");
  ASSERT_TRUE(student_.WaitMainText("user_name", "张三"));
  ASSERT_TRUE(student_.Click(student_.MainWindow(), "confirm_meg"));
  ASSERT_TRUE(PassDeviceTest(student_));
  EXPECT_EQ(student_.AnswerPop(), "解压考试包出错");
  EXPECT_EQ(student_.Wait(), 0);
  EXPECT_EQ(console_.FileRequests(8), 11);  // the first and ten more
}

TEST_F(StudentSession, ASilentSavedConsoleLeadsToSearchingAndATypedAddress) {
  // The saved console does not answer, and discovery finds none either.
  folder_->SetIni("history.ini", "config", "port", "1");
  folder_->SetIni("site.ini", "site", "discovery_first_port", "9");
  folder_->SetIni("site.ini", "site", "discovery_address", "127.255.255.255");
  ASSERT_TRUE(student_.Start(*folder_));
  EXPECT_EQ(student_.AnswerPop(), "考试机未检测到当前机房默认可连接的监考机");
  ASSERT_TRUE(student_.WaitSkin("ip_wnd.xml"));
  const std::string pop = student_.WindowOfSkin("ip_wnd.xml");
  ASSERT_TRUE(student_.Click(pop, "setIpBtn"));
  ASSERT_TRUE(student_.Type(pop, "ip_addr", "127.0.0.1"));
  ASSERT_TRUE(student_.Type(pop, "socket_port", std::to_string(console_.port())));
  ASSERT_TRUE(student_.Click(pop, "submit"));
  ASSERT_TRUE(WaitUntil([&] { return student_.Visible(student_.MainWindow(), "login_submit"); }));
  EXPECT_EQ(folder_->Ini("history.ini", "config", "port"), std::to_string(console_.port()));
}

}  // namespace
