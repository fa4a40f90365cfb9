// The real console with the web and object-storage stand-in and a scripted
// student: answer packages imported by hand stay within reach of the kit,
// the zip of all packages and the retry when the console is closed while
// their uploads still wait; only real packages are imported, and a student
// imported by hand stays uploaded when his client returns; and the detail
// page's header shows where the console listens when a saved port started
// it.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <zip.h>

#include "protocol/command.h"
#include "standins/harness/student.h"
#include "teacher/database/database.h"
#include "tests/support/repeating.h"
#include "tests/support/zipwriter.h"
#include "tests/teacher/dialogs/zip_names.h"
#include "tests/teacher/program/examroom_harness.h"
#include "tests/teacher/program/harness_machines.h"

namespace {

namespace fs = std::filesystem;
using examroom_test::ExamRoom;
using examroom_test::kPopSkin;
using zipread::ZipNames;

// Exam 9001 alone, for class 301 (s7001, s7002 and more).
constexpr const char* kOnly9001 = "DELETE FROM exams WHERE id <> 9001 AND client_type = 2;";
constexpr int kWaitMs = 30000;
constexpr const char* kRecordsSkin = "uploadoss_wnd.xml";
enum Cell { kName = 1, kAccount = 5, kProgress = 8, kTransfer = 9 };

// An answer package as the student client packs one.
std::string Package(const std::string& answer, size_t recording) {
  return testsupport::MakeZip(
      {{"answer.json", "{\"answer\":\"" + answer + "\"}"}, {"record.wav", std::string(recording, 'r')}});
}

class ImportedUploads : public ExamRoom {
 protected:
  void TearDown() override {
    pinger_.Stop();
    ExamRoom::TearDown();
  }

  std::vector<std::string> Env() { return examroom_test::DesktopAndPickerEnv(home_.path(), &desktop_, &chosen_); }

  // Enters exam 9001, lets s7001 and s7002 log in and starts the session; its exam
  // number.
  std::string StartSession() {
    WaitListShown();
    // The students' port is open before the exam is entered, as it is for
    // a teacher who signs in by hand.
    const int port = std::stoi(folder_->Ini("history.ini", "config", "port"));
    EXPECT_TRUE(console_test::WaitUntil([&] { return harness::Student("probe").Connect("127.0.0.1", port, 1000); }));
    EXPECT_TRUE(console_.Click(list_, "enterBtn"));
    EXPECT_TRUE(WaitDetailPage());
    EXPECT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setLoginBtn"); }));
    EXPECT_TRUE(console_.Click(list_, "setLoginBtn"));
    EXPECT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setStartBtn"); }));
    // s7001 tests his devices; s7002 only logs in (his package is the one
    // imported).
    for (int uid : {7001, 7002}) examroom_test::LoggedInMachine(students_, uid, port, kWaitMs);
    EXPECT_TRUE(students_[0]->SendHeader(TcpStuDeviceTestEnd));
    pinger_.Start(
        [this] {
          for (const auto& s : students_) s->SendPing();
        },
        std::chrono::seconds(2));
    EXPECT_TRUE(console_test::WaitUntil([&] {
      for (const auto& row : console_.Rows(list_, "detailList"))
        for (const auto& cell : row)
          if (cell == "声音测试完毕") return true;
      return false;
    }));
    EXPECT_TRUE(console_.Click(list_, "setStartBtn"));
    EXPECT_EQ(BoxText(), "还有1人声音测试未完成，是否确定开始考试");
    EXPECT_TRUE(AnswerBox(true));
    EXPECT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setEndBtn"); }));
    return StartedExamNo();
  }

  std::vector<std::string> Row(const std::string& name) {
    for (const auto& row : console_.Rows(list_, "detailList"))
      if (row.size() > kName && row[kName] == name) return row;
    return {};
  }
  bool WaitCell(const std::string& name, int cell, const std::string& text) {
    return console_test::WaitUntil([&] {
      const auto row = Row(name);
      return row.size() > static_cast<size_t>(cell) && row[static_cast<size_t>(cell)] == text;
    });
  }

  // Empties the folder the picker hands the import and fills it anew.
  void Chosen(const std::vector<std::pair<std::string, std::string>>& files) {
    fs::remove_all(chosen_);
    fs::create_directories(chosen_);
    for (const auto& [name, bytes] : files) testsupport::WriteFile(chosen_ + "/" + name, bytes);
  }

  // Confirms the open box and waits for the next one to show that text.
  bool ConfirmThenSee(const std::string& next) {
    const std::string box = console_.WaitWindowWithSkin(kPopSkin);
    if (box.empty() || !console_.Click(box, "confirmBtn")) return false;
    return console_test::WaitUntil([&] {
      const std::string now = console_.WindowWithSkin(kPopSkin);
      return !now.empty() && now != box && console_.Text(now, "msgText") == next;
    });
  }

  // The text of the box the import ends in, closed.
  std::string Import() {
    Pick("dataMgrBtn", "menu_data_mgr.xml", "menu_importAnsPack");
    const std::string text = BoxText();
    EXPECT_TRUE(AnswerBox(true));
    return text;
  }

  StudentData StoredStudent(int uid) {
    CDatabase db;
    if (!db.Open(folder_->path())) return {};
    StudentData s = db.GetStudentRecord("9001", std::to_string(uid));
    db.Close();
    return s;
  }

  // Requests to object storage that name the file.
  size_t StorageRequestsFor(const std::string& name) {
    size_t n = 0;
    for (const std::string& line : web_.RecordLines())
      if (line.find("\"role\":\"oss\"") != std::string::npos && line.find(name) != std::string::npos) ++n;
    return n;
  }

  std::vector<UploadData> PendingRecords() {
    CDatabase db;
    if (!db.Open(folder_->path())) return {};
    std::vector<UploadData> pending = db.GetUploadRecords("9001", true);
    db.Close();
    return pending;
  }

  bool StoredInObjectStorage(const std::string& name, uintmax_t size) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(web_.data_dir() + "/oss", ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename() == name) return fs::file_size(it->path()) == size;
    return false;
  }

  testsupport::TempDir home_;
  std::string desktop_;
  std::string chosen_;
  std::vector<std::unique_ptr<harness::Student>> students_;
  testsupport::Repeating pinger_;
};

// The storage drops the first attempt and holds the next one (for longer
// than the test runs): the console is told to stop while the imported
// package's upload is being retried.
// The package was recorded when it was imported, so after a restart the
// kit, the zip of all packages and the retry of the records window reach it.
TEST_F(ImportedUploads, APackageImportedBeforeTheConsoleClosedStaysWithinReachOfEveryExport) {
  StartWeb(kOnly9001);
  testsupport::WriteFile(folder_->File("upload_exe/Upload"), "the uploader");
  const std::vector<std::string> env = Env();
  SignIn(env);
  const std::string examNo = StartSession();
  ASSERT_FALSE(examNo.empty());
  ASSERT_FALSE(HasFailure());

  ASSERT_TRUE(console_test::Control(web_, R"({"fault":"drop","match":"oss","count":1})"));
  ASSERT_TRUE(console_test::Control(web_, R"({"fault":"delay","match":"oss","ms":600000})"));
  const std::string package = "9001_" + examNo + "_8801_7002_12.zip";
  const std::string bytes = Package("answer", 2500);
  std::ofstream(chosen_ + "/" + package) << bytes;
  Pick("dataMgrBtn", "menu_data_mgr.xml", "menu_importAnsPack");
  EXPECT_EQ(BoxText(), "成功导入1个学生的答案");
  ASSERT_TRUE(AnswerBox(true));

  // The first attempt was dropped; the retry waits in the storage.
  ASSERT_TRUE(console_test::WaitUntil([&] {
    for (const std::string& line : web_.RecordLines())
      if (line.find("\"role\":\"oss\"") != std::string::npos) return true;
    return false;
  }));
  pinger_.Stop();
  ASSERT_EQ(kill(console_.Pid(), SIGTERM), 0);
  const int code = console_.Wait(90000);
  ASSERT_NE(code, -1);
  EXPECT_EQ(code, 0);

  std::vector<UploadData> pending = PendingRecords();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].file_name, package);
  EXPECT_EQ(pending[0].uid, 7002);
  EXPECT_EQ(pending[0].exam_no, examNo);
  EXPECT_EQ(pending[0].upload_type, 2);

  // A new start: the interrupted session is given up, the exam entered again.
  // Giving it up sends its packages to the storage, which holds that attempt
  // (for longer than the test runs), so the package stays for the exports.
  ASSERT_TRUE(console_test::Control(web_, R"({"clear":true})"));
  ASSERT_TRUE(console_test::Control(web_, R"({"fault":"delay","match":"oss","count":1,"ms":600000})"));
  SignIn(env);
  const std::string offer = console_.WaitWindowWithSkin("excp_exam_wnd.xml");
  ASSERT_FALSE(offer.empty());
  ASSERT_TRUE(console_.Click(offer, "cancelBtn"));
  WaitListShown();
  ASSERT_TRUE(console_.Click(list_, "enterBtn"));
  ASSERT_TRUE(WaitDetailPage());
  EXPECT_TRUE(console_test::WaitUntil([&] { return console_.Visible(list_, "exportAnsTips"); }));

  // The kit of the packages not uploaded holds it.
  Pick("dataMgrBtn", "menu_data_mgr.xml", "menu_outUnUpload");
  EXPECT_EQ(BoxText(), "已导出到桌面");
  ASSERT_TRUE(AnswerBox(true));
  const std::vector<std::string> kits = examroom_test::UploadKits(desktop_);
  ASSERT_EQ(kits.size(), 1u);
  EXPECT_EQ(fs::file_size(kits[0] + "/data/upload/" + package), bytes.size());

  // So does the zip of all packages.
  Pick("dataMgrBtn", "menu_data_mgr.xml", "menu_outAllUpload");
  EXPECT_EQ(BoxText(), "已导出到桌面");
  ASSERT_TRUE(AnswerBox(true));
  EXPECT_EQ(ZipNames(desktop_ + "/全部答案包(9001).zip"), std::set<std::string>{package});

  // And the retry of the upload records sends it to object storage.
  ASSERT_TRUE(console_.Click(list_, "exportAnsPacks"));
  const std::string records = console_.WaitWindowWithSkin(kRecordsSkin);
  ASSERT_FALSE(records.empty());
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(records, "all_reupload"); }));
  ASSERT_TRUE(console_test::WaitUntil([&] { return !console_.Rows(records, "upload_list").empty(); }));
  ASSERT_TRUE(console_.Click(records, "all_reupload"));
  EXPECT_TRUE(console_test::WaitUntil([&] { return StoredInObjectStorage(package, bytes.size()); }));
  EXPECT_TRUE(console_test::WaitUntil([&] { return PendingRecords().empty(); }));
}

// Student 7002's link is cut after the start and his packages are copied
// from his machine. Files named as his packages that are no packages (random
// bytes, a truncated zip) and a link named like one are refused with their
// reasons, and nothing of him is stored or uploaded; his real packages come
// in after, each uploaded with his bytes. When his client returns and sends
// them again, his row and its stored state stay uploaded and nothing goes up
// twice.
TEST_F(ImportedUploads, OnlyRealPackagesComeInAndAReturningClientLeavesTheStudentUploaded) {
  StartWeb(kOnly9001);
  SignIn(Env());
  const std::string examNo = StartSession();
  ASSERT_FALSE(examNo.empty());
  ASSERT_FALSE(HasFailure());
  const std::string answers = folder_->File("upload/9001/" + examNo);
  const std::string first = "9001_" + examNo + "_8801_7002_12.zip";
  const std::string second = "9001_" + examNo + "_8801_7002_13.zip";
  const std::string firstBytes = Package("first", 2500);
  const std::string secondBytes = Package("second", 1800);

  Chosen({{first, std::string(3000, 'q')}, {second, secondBytes.substr(0, secondBytes.size() / 2)}});
  std::string text = Import();
  EXPECT_EQ(text.rfind("以下答案包未导入：", 0), 0u) << text;
  EXPECT_NE(text.find(first + "（不是完整可读的答案包）"), std::string::npos) << text;
  EXPECT_NE(text.find(second + "（不是完整可读的答案包）"), std::string::npos) << text;

  // A link named like his package, to a good package outside the folder.
  const std::string outside = home_.path() + "/elsewhere.zip";
  testsupport::WriteFile(outside, Package("someone else", 900));
  Chosen({});
  fs::create_symlink(outside, chosen_ + "/" + first);
  text = Import();
  EXPECT_EQ(text, "以下答案包未导入：" + first + "（不是普通文件（链接、文件夹等））");
  EXPECT_FALSE(fs::exists(answers + "/" + first));
  EXPECT_FALSE(fs::exists(answers + "/" + second));
  EXPECT_NE(Row("张二")[kAccount], "答卷完毕");
  EXPECT_EQ(StorageRequestsFor(first) + StorageRequestsFor(second), 0u);

  Chosen({{first, firstBytes}, {second, secondBytes}});
  EXPECT_EQ(Import(), "成功导入1个学生的答案");
  ASSERT_TRUE(WaitCell("张二", kAccount, "答卷完毕"));
  EXPECT_EQ(Row("张二")[kTransfer], "答案上传完毕");
  EXPECT_TRUE(console_test::WaitUntil([&] { return StoredInObjectStorage(first, firstBytes.size()); }));
  EXPECT_TRUE(console_test::WaitUntil([&] { return StoredInObjectStorage(second, secondBytes.size()); }));
  EXPECT_TRUE(console_test::WaitUntil([&] { return PendingRecords().empty(); }));
  const size_t requests = StorageRequestsFor(first) + StorageRequestsFor(second);

  // His client is back: it sends both packages again and hands in.
  harness::Student& returning = *students_[1];
  const int filePort = std::stoi(folder_->Ini("history.ini", "config", "port")) + 1;
  harness::UploadOptions wait;
  wait.timeout_ms = kWaitMs;
  for (const auto& [name, bytes] : {std::pair{first, firstBytes}, std::pair{second, secondBytes}}) {
    EXPECT_TRUE(returning.Upload("127.0.0.1", filePort, name, bytes, wait).closed) << name;
    EXPECT_TRUE(returning.Receive(TcpStuAnsCheckSuccess, kWaitMs)) << name;
  }
  ASSERT_TRUE(returning.SendHeader(TcpStuPreSubmitAns));
  // What the exam room was posted before this student's progress is shown.
  ASSERT_TRUE(students_[0]->SendProgress("Q7"));
  ASSERT_TRUE(WaitCell("张一", kProgress, "Q7"));
  EXPECT_EQ(Row("张二")[kTransfer], "答案上传完毕");
  EXPECT_EQ(Row("张二")[kAccount], "答卷完毕");
  const StudentData stored = StoredStudent(7002);
  EXPECT_EQ(stored.tranSt, 5);
  EXPECT_EQ(stored.stuSt, 5);
  EXPECT_EQ(stored.handleSt, 3);
  EXPECT_EQ(StorageRequestsFor(first) + StorageRequestsFor(second), requests);
  EXPECT_TRUE(PendingRecords().empty());

  // The end counts him as a normal hand-in and keeps his stored state.
  ASSERT_TRUE(students_[0]->SendHeader(TcpSubmitAns));
  ASSERT_TRUE(WaitCell("张一", kAccount, "答卷完毕"));
  ASSERT_TRUE(console_.Click(list_, "setEndBtn"));
  EXPECT_EQ(BoxText(), "是否结束本场");
  ASSERT_TRUE(ConfirmThenSee("本场考试参与总人数2人\r正常提交考生2人，异常考生0人"));
  ASSERT_TRUE(AnswerBox(true));
  EXPECT_EQ(StoredStudent(7002).tranSt, 5);
  EXPECT_EQ(StorageRequestsFor(first) + StorageRequestsFor(second), requests);
}

// A console whose saved port is outside the discovery range starts its
// command server there directly: the header shows that port and an address
// of this machine, and a student reaches the console at them. On the real
// display the upload label at 100% is as wide as its text is drawn (its
// figure bold), so its "%" shows.
TEST_F(ImportedUploads, TheHeaderShowsWhereTheConsoleListensAndTheWholeUploadState) {
  StartWeb(kOnly9001);
  const int saved = console_test::FreePortRange();
  folder_->SetIni("history.ini", "config", "port", std::to_string(saved));
  std::vector<std::string> env = Env();
  if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0') {
    env.push_back("UI_BACKEND=gtk");
    env.push_back(std::string("DISPLAY=") + display);
  }
  SignIn(env);
  const std::string examNo = StartSession();
  ASSERT_FALSE(examNo.empty());
  EXPECT_EQ(console_.Text(list_, "portLab"), "端口：" + std::to_string(saved));
  const std::string ip = console_.Text(list_, "ipLab");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(ip, m, std::regex("本机IP：(\\d+\\.\\d+\\.\\d+\\.\\d+)"))) << ip;
  harness::Student other("s");
  EXPECT_TRUE(other.Connect(m[1].str(), saved));
  EXPECT_TRUE(other.Receive(TcpExamInfo, kWaitMs));

  const std::string package = "9001_" + examNo + "_8801_7002_12.zip";
  std::ofstream(chosen_ + "/" + package) << Package("answers", 100);
  Pick("dataMgrBtn", "menu_data_mgr.xml", "menu_importAnsPack");
  EXPECT_EQ(BoxText(), "成功导入1个学生的答案");
  ASSERT_TRUE(AnswerBox(true));
  ASSERT_TRUE(console_.WaitText(list_, "uploadBtn", "上传状态：<c #FCAC34><b>100%</b></c>"));
  // Kept with VUDAZE_KEEP_PNG=<folder> to look at.
  const char* keep = std::getenv("VUDAZE_KEEP_PNG");
  const std::string png =
      keep != nullptr && *keep != '\0' ? std::string(keep) + "/upload_state.png" : folder_->File("upload_state.png");
  EXPECT_TRUE(console_.Png(list_, png));
  rapidjson::Document label;
  label.Parse(console_.Request(R"({"op":"get","window":)" + list_.substr(1) + R"(,"control":"uploadBtn"})").c_str());
  ASSERT_TRUE(label.IsObject() && label.HasMember("rect") && label.HasMember("textWidth"));
  // rect: x, y, width, height.
  EXPECT_GE(label["rect"][2].GetDouble(), label["textWidth"].GetDouble());
}

}  // namespace
