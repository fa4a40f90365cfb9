// Exports and the import of answer packages run from the exam room's menus
// of the real console: a started session with one harness student, a folder
// of packages chosen for the import, and the results on a temporary desktop.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <utility>

#include "protocol/command.h"
#include "standins/harness/student.h"
#include "teacher/database/database.h"
#include "tests/support/repeating.h"
#include "tests/support/zipwriter.h"
#include "tests/teacher/dialogs/xlsx_reader.h"
#include "tests/teacher/program/examroom_harness.h"
#include "tests/teacher/program/harness_machines.h"

namespace {

namespace fs = std::filesystem;
using examroom_test::ExamRoom;
using examroom_test::kPopSkin;

constexpr const char* kSixStudents =
    "DELETE FROM exams WHERE id <> 9001 AND client_type = 2;"
    "UPDATE students SET class_id = 301 WHERE uid IN (7005, 7006);";
constexpr int kWaitMs = 30000;
enum Cell { kName = 1, kAccount = 5, kTransfer = 9 };

// The real window under the display when there is one.
std::vector<std::string> DisplayEnv() {
  if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0') {
    return {"UI_BACKEND=gtk", std::string("DISPLAY=") + display};
  }
  return {};
}

class ExportsAndImport : public ExamRoom {
 protected:
  void TearDown() override {
    pinger_.Stop();
    latePinger_.Stop();
    ExamRoom::TearDown();
  }

  std::vector<std::string> Env() {
    std::vector<std::string> env = DisplayEnv();
    for (std::string& e : examroom_test::DesktopAndPickerEnv(home_.path(), &desktop_, &chosen_))
      env.push_back(std::move(e));
    return env;
  }

  // Signs in, enters exam 9001, lets s7001 log in and test his devices and
  // starts the session; the session's exam number.
  std::string StartSession() {
    StartWeb(kSixStudents);
    SeedPendingPackage();
    SignIn(Env());
    WaitListShown();
    EXPECT_TRUE(console_.Click(list_, "enterBtn"));
    EXPECT_TRUE(WaitDetailPage());
    EXPECT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setLoginBtn"); }));
    const int port = std::stoi(folder_->Ini("history.ini", "config", "port"));
    EXPECT_TRUE(console_.Click(list_, "setLoginBtn"));
    EXPECT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setStartBtn"); }));

    student_ = std::make_unique<harness::Student>("s");
    EXPECT_TRUE(student_->Connect("127.0.0.1", port));
    EXPECT_TRUE(student_->Receive(TcpExamInfo, kWaitMs));
    EXPECT_TRUE(student_->SendSeatCheck("00-1A-2B-3C-4D-01", 1));
    EXPECT_TRUE(student_->Receive(TcpStuCheckUpdate, kWaitMs));
    EXPECT_TRUE(student_->SendLogin("s7001", "123456"));
    EXPECT_TRUE(student_->Receive(TcpStuLogin, kWaitMs));
    pinger_.Start([this] { student_->SendPing(); }, std::chrono::seconds(2));
    EXPECT_TRUE(student_->SendHeader(TcpStuDeviceTestEnd));
    EXPECT_TRUE(WaitCell("张一", kAccount, "声音测试完毕"));
    // Two more students log in; their machines send nothing more than the
    // pings that keep them listed as connected (a slow run would otherwise
    // warn of them as lost in the middle of the menus).
    for (int uid : {7003, 7004}) examroom_test::LoggedInMachine(late_, uid, port, kWaitMs);
    latePinger_.Start(
        [this] {
          for (const auto& s : late_) s->SendPing();
        },
        std::chrono::seconds(2));
    EXPECT_TRUE(WaitCell("张四", kAccount, "登录"));
    EXPECT_TRUE(console_.Click(list_, "setStartBtn"));
    // The students who logged in are the session.
    EXPECT_EQ(BoxText(), "还有2人声音测试未完成，是否确定开始考试");
    EXPECT_TRUE(AnswerBox(true));
    EXPECT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setEndBtn"); }));
    return StartedExamNo();
  }

  // A package of an earlier session that never reached object storage, and
  // the uploader kit's source beside the console.
  void SeedPendingPackage() {
    ASSERT_TRUE(CDatabase::GetInstance()->Open(folder_->path()));
    UploadData u;
    u.exam_id = 9001;
    u.exam_num = 1;
    u.exam_no = "20261212080000";
    u.uid = 7002;
    u.file_name = "9001_20261212080000_8801_7002_12.zip";
    u.upload_dir = "answer/9001/20261212080000";
    u.upload_type = 2;
    const bool stored = CDatabase::GetInstance()->InsertUploadReocrd(u);
    CDatabase::GetInstance()->Close();
    ASSERT_TRUE(stored);
    pending_ = u.file_name;
    testsupport::WriteFile(folder_->File("upload/9001/20261212080000/" + pending_), "earlier answers");
    testsupport::WriteFile(folder_->File("upload_exe/Upload"), "the uploader");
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
  std::string PngPath(const std::string& name) {
    if (const char* keep = std::getenv("VUDAZE_KEEP_PNG"); keep != nullptr && *keep != '\0')
      return std::string(keep) + "/" + name;
    return folder_->File(name);
  }

  testsupport::TempDir home_;
  std::string desktop_;
  std::string chosen_;
  std::string pending_;
  std::unique_ptr<harness::Student> student_;
  std::vector<std::unique_ptr<harness::Student>> late_;
  testsupport::Repeating pinger_;
  testsupport::Repeating latePinger_;
};

TEST_F(ExportsAndImport, MenusImportPackagesAndPutTheExportsOnTheDesktop) {
  const std::string examNo = StartSession();
  ASSERT_FALSE(examNo.empty());
  ASSERT_FALSE(HasFailure());
  // The exam package is served to the students as it came: the console
  // unpacks nothing of it.
  EXPECT_TRUE(fs::exists(folder_->File("download/9001.zip")));
  EXPECT_FALSE(fs::exists(folder_->File("exam")));

  // 张三 (7003) and 张四 (7004) logged in, but their machines sent nothing:
  // 张三's package comes from the stick, 张四's cannot be read, and a name
  // of another form is refused.
  const std::string good = "9001_" + examNo + "_8801_7003_12.zip";
  const std::string unreadable = "9001_" + examNo + "_8801_7004_12.zip";
  const std::string goodBytes = testsupport::MakeZip({{"answer.json", "{}"}, {"record.wav", std::string(3000, 'z')}});
  std::ofstream(chosen_ + "/" + good) << goodBytes;
  fs::create_symlink(chosen_ + "/lost.zip", chosen_ + "/" + unreadable);
  std::ofstream(chosen_ + "/说明.txt") << "not a package";

  Pick("dataMgrBtn", "menu_data_mgr.xml", "menu_importAnsPack");
  const std::string box = console_.WaitWindowWithSkin(kPopSkin);
  ASSERT_FALSE(box.empty());
  EXPECT_EQ(console_.Text(box, "msgText"),
            "成功导入1个学生的答案；以下答案包未导入：" + unreadable + "（不是普通文件（链接、文件夹等））");
  const std::string png = PngPath("import_result.png");
  EXPECT_TRUE(console_.Png(box, png));
  ASSERT_TRUE(AnswerBox(true));

  const std::string answers = folder_->File("upload/9001/" + examNo);
  EXPECT_EQ(fs::file_size(answers + "/" + good), goodBytes.size());
  EXPECT_FALSE(fs::exists(answers + "/" + unreadable));
  ASSERT_TRUE(WaitCell("张三", kAccount, "答卷完毕"));
  EXPECT_EQ(Row("张三")[kTransfer], "答案上传完毕");
  EXPECT_NE(Row("张四")[kAccount], "答卷完毕");
  // The imported package is queued for object storage and arrives there.
  EXPECT_TRUE(console_test::WaitUntil([&] {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(web_.data_dir() + "/oss", ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename() == good) return fs::file_size(it->path()) == goodBytes.size();
    return false;
  }));

  // The log zip and the exam report, each ending in the success box.
  Pick("dataMgrBtn", "menu_data_mgr.xml", "menu_outLog");
  EXPECT_EQ(BoxText(), "已导出到桌面");
  ASSERT_TRUE(AnswerBox(true));
  EXPECT_TRUE(fs::exists(desktop_ + "/日志包(9001).zip"));
  EXPECT_FALSE(console_.Visible(list_, "maskWrap"));

  Pick("sumReportBtn", "menu_sum_report.xml", "menu_outExamXls");
  EXPECT_EQ(BoxText(), "已导出到桌面");
  ASSERT_TRUE(AnswerBox(true));
  EXPECT_FALSE(console_.Visible(list_, "maskWrap"));
  const xlsxread::Sheet sheet = xlsxread::Read(desktop_ + "/考试报告(9001).xlsx");
  ASSERT_TRUE(sheet.opened);
  EXPECT_EQ(sheet.cells.at("A1").text, "考试报告(9001)");
  EXPECT_EQ(sheet.cells.at("A4").text, std::string("学校名：") + examroom_test::kSchool);
  EXPECT_EQ(sheet.cells.at("A7").text, "考试学生总数：6");
  EXPECT_EQ(sheet.cells.at("A8").text, "考试成功人数：1");
  for (int row = 13; row <= 17; ++row) EXPECT_NE(sheet.cells.at("C" + std::to_string(row)).text, "张三") << row;
  EXPECT_EQ(sheet.cells.count("A18"), 0u);

  // The kit of the package that never went up, and the data-check report
  // that lists it.
  Pick("dataMgrBtn", "menu_data_mgr.xml", "menu_outUnUpload");
  EXPECT_EQ(BoxText(), "已导出到桌面");
  ASSERT_TRUE(AnswerBox(true));
  const std::vector<std::string> kits = examroom_test::UploadKits(desktop_);
  ASSERT_EQ(kits.size(), 1u);
  const std::string ini = kits[0] + "/data/upload/upload.ini";
  EXPECT_EQ(testsupport::ReadFile(kits[0] + "/Upload"), "the uploader");
  EXPECT_EQ(testsupport::ReadFile(kits[0] + "/data/upload/" + pending_), "earlier answers");
  std::ifstream in(ini);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("total=1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("upload_inipath=" + folder_->File("history.ini") + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[list]\n0=9001_20261212080000_8801_7002_12\n"), std::string::npos) << text;
  EXPECT_EQ(folder_->Ini("history.ini", "upload", "upload_inipath"), ini);

  Pick("sumReportBtn", "menu_sum_report.xml", "menu_outUploadXls");
  EXPECT_EQ(BoxText(), "已导出到桌面");
  ASSERT_TRUE(AnswerBox(true));
  const xlsxread::Sheet check = xlsxread::Read(desktop_ + "/数据检查报告(9001).xlsx");
  ASSERT_TRUE(check.opened);
  EXPECT_EQ(check.cells.at("A9").text, "上传失败数：1");
  EXPECT_EQ(check.cells.at("C13").text, "张二");
  EXPECT_EQ(check.cells.at("D13").text, pending_);
}

}  // namespace
