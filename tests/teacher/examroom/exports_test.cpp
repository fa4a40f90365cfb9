// The exports of the open exam, read back from a temporary desktop: the
// uploader kit with both INI keys, the two zips and the two reports.
#include <gtest/gtest.h>

#include "platform/win/payload.h"
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/win/profile.h"
#include "platform/win/window.h"
#include "teacher/database/database.h"
#include "teacher/examroom/examexport.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/foundation/tool.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"
#include "tests/teacher/dialogs/xlsx_reader.h"
#include "tests/teacher/dialogs/zip_names.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;
using zipread::ZipNames;

UploadData Record(int32_t examNum, const std::string& examNo, int32_t uid, const std::string& file, int32_t status) {
  // Fixed to exam 9001. The examNo also names the package's folder, so it has to match where the
  // file is written. A status of 1 is uploaded, 0 still pending.
  UploadData u;
  u.exam_id = 9001;
  u.exam_num = examNum;
  u.exam_no = examNo;
  u.uid = uid;
  u.file_name = file;
  u.upload_dir = "answer/9001/" + examNo;
  u.upload_type = 2;
  u.status = status;
  return u;
}

StudentData Student(int32_t uid, const std::string& uname, const std::string& cls, int32_t stuSt, int32_t handleSt) {
  StudentData s;
  // The session is fixed to 2, the one the snapshot has open, and the real name is derived from
  // the account: "s1" becomes "学生s1". stuSt and handleSt decide how the exam report classes the
  // student.
  s.examNumStr = "2";
  s.uidStr = std::to_string(uid);
  s.unameStr = uname;
  s.realNameStr = "学生" + uname;
  s.classNameStr = cls;
  s.stuSt = stuSt;
  s.handleSt = handleSt;
  return s;
}

// Every file below a folder by relative path; the INI writer's hidden lock
// files are left out.
std::set<std::string> Tree(const std::string& root) {
  std::set<std::string> files;
  // Folders are not listed themselves, so an empty folder would go unnoticed by the comparisons
  // that use this.
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && e.path().filename().string()[0] != '.')
      files.insert(fs::relative(e.path(), root).string());
  return files;
}

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Program folder and desktop lie side by side in the temporary folder, so the exports never
    // touch the real ones. The kit failure test calls this again by hand, so it must work on
    // folders that have been deleted.
    program_ = tmp_.path() + "/program";
    desktop_ = tmp_.path() + "/desktop";
    fs::create_directories(program_);
    fs::create_directories(desktop_);
    ASSERT_TRUE(CDatabase::GetInstance()->Open(program_));
    WriteFile(program_ + "/upload_exe/Upload", "the uploader");
    // A file in a subfolder shows that the uploader is copied with its whole tree.
    WriteFile(program_ + "/upload_exe/lib/settings.cfg", "endpoint=default\n");
    WriteFile(program_ + "/logs/20261213.log", "I [2026-12-13 08:00:00] started\n");
    snapshot_.examId = "9001";
    snapshot_.examName = "期中听说考试";
    snapshot_.schoolName = "海淀实验中学";
    snapshot_.examNum = 2;
    // Status 5 lets the current session count as held: the reports then give 2 sessions, while
    // status 3 gives 1.
    snapshot_.examStatus = 5;
    snapshot_.programDir = program_;
    snapshot_.desktop = desktop_;
  }
  void TearDown() override { CDatabase::GetInstance()->Close(); }

  void AddRecord(const UploadData& u, const std::string& bytes) {
    ASSERT_TRUE(CDatabase::GetInstance()->InsertUploadReocrd(u));
    // The package has to lie under upload/<exam>/<exam_no>/ in the program folder, where the
    // export looks for it. The path is fixed to 9001, so records of other exams need their own way
    // in.
    WriteFile(program_ + "/upload/9001/" + u.exam_no + "/" + u.file_name, bytes);
  }
  ExportResult Run(int type) {
    // Runs the export on the calling thread. 0 makes the uploader kit, 1 the zip of the packages,
    // 2 the zip of the logs, 3 the exam report and 4 the data check report.
    snapshot_.type = type;
    return RunExport(snapshot_);
  }
  std::vector<std::string> DesktopEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(desktop_)) names.push_back(e.path().filename().string());
    return names;
  }
  std::string History() const { return program_ + "/history.ini"; }

  testsupport::TempDir tmp_;
  std::string program_;
  std::string desktop_;
  ExportSnapshot snapshot_;
};

// ---- the uploader kit ----------------------------------------------------------

TEST_F(ExportTest, KitHoldsTheUploaderThePendingPackagesAndBothIniKeys) {
  AddRecord(Record(1, "E1", 7001, "9001_E1_8801_7001_1.zip", 1), "up already");
  AddRecord(Record(2, "E2", 7003, "b.zip", 0), "package b");
  AddRecord(Record(1, "E1", 7002, "a.zip", 0), "package a");

  const ExportResult r = Run(0);
  ASSERT_EQ(r.cb, OutErrUploadZipOkCb);
  // A flag and not a count: two packages are pending here and it is 1; with nothing pending it is
  // 0.
  EXPECT_EQ(r.lParam, 1);
  ASSERT_EQ(DesktopEntries().size(), 1u);
  const std::string kit = desktop_ + "/" + DesktopEntries()[0];
  EXPECT_EQ(r.path, kit);
  // The time has no colons, as in "上传答案包 2026-12-13 080000".
  EXPECT_TRUE(std::regex_match(DesktopEntries()[0], std::regex("上传答案包 \\d{4}-\\d{2}-\\d{2} \\d{6}")));
  EXPECT_EQ(Tree(kit), (std::set<std::string>{"Upload", "lib/settings.cfg", "data/upload/a.zip", "data/upload/b.zip",
                                              "data/upload/upload.ini"}));
  EXPECT_EQ(ReadFile(kit + "/Upload"), "the uploader");
  EXPECT_EQ(ReadFile(kit + "/data/upload/a.zip"), "package a");
  EXPECT_EQ(ReadFile(kit + "/data/upload/b.zip"), "package b");
  // In the order of the sessions, a's session first.
  EXPECT_EQ(ReadFile(kit + "/data/upload/upload.ini"),
            "[upload]\n"
            "finish=0\n"
            "total=2\n"
            "exam_id=9001\n"
            "exam_name=期中听说考试\n"
            "upload_inipath=" +
                History() +
                "\n"
                "[list]\n"
                "0=a\n"
                "1=b\n");
  // The two ini files point at each other: the kit's upload_inipath names the console's
  // history.ini, and the same key there names the kit's file.
  EXPECT_EQ(GetIniValue("upload", "upload_inipath", "", History()), kit + "/data/upload/upload.ini");
}

TEST_F(ExportTest, KitWithEverythingUploadedListsNothing) {
  AddRecord(Record(1, "E1", 7001, "9001_E1_8801_7001_1.zip", 1), "up already");
  const ExportResult r = Run(0);
  ASSERT_EQ(r.cb, OutErrUploadZipOkCb);
  EXPECT_EQ(r.lParam, 0);
  const std::string ini = r.path + "/data/upload/upload.ini";
  EXPECT_EQ(GetIniValue("upload", "total", "", ini), "0");
  // With nothing pending the kit is still made and the export succeeds, but the [list] section is
  // absent rather than empty.
  EXPECT_EQ(ReadFile(ini).find("[list]"), std::string::npos);
  EXPECT_EQ(Tree(r.path), (std::set<std::string>{"Upload", "lib/settings.cfg", "data/upload/upload.ini"}));
}

// A kit that cannot be made whole is not left on the desktop, and the
// console's history.ini does not point at it.
TEST_F(ExportTest, AKitThatCannotBeMadeWholeFailsAndLeavesNothing) {
  struct Case {
    const char* what;
    // Runs after the fixture has been built anew, and reads program_ by reference at that moment.
    // It breaks one thing in a kit that could otherwise be made.
    std::function<void()> spoil;
  };
  const std::vector<Case> cases = {
      {"no uploader", [&] { fs::remove_all(program_ + "/upload_exe"); }},
      {"a package is missing", [&] { fs::remove(program_ + "/upload/9001/E1/a.zip"); }},
      {"a package name leaves its folder",
       [&] { ASSERT_TRUE(CDatabase::GetInstance()->InsertUploadReocrd(Record(1, "E1", 7005, "../a.zip", 0))); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh fixture. The database is closed before its folder is deleted
    // and opened again by SetUp, so no record of the case before is left.
    TearDown();
    fs::remove_all(tmp_.path() + "/program");
    fs::remove_all(desktop_);
    SetUp();
    AddRecord(Record(1, "E1", 7002, "a.zip", 0), "package a");
    c.spoil();
    const ExportResult r = Run(0);
    EXPECT_EQ(r.cb, OutZipErrCb);
    EXPECT_TRUE(DesktopEntries().empty());
    // The default "" comes back, so the key was not written: the history is not to name a kit that
    // does not exist.
    EXPECT_EQ(GetIniValue("upload", "upload_inipath", "", History()), "");
  }
}

// ---- zips ------------------------------------------------------------------------

TEST_F(ExportTest, ZipsHoldEveryPackageAndTheLogFolder) {
  // One package is uploaded and one pending, and the zip holds both, whereas the kit takes only
  // the pending ones.
  AddRecord(Record(1, "E1", 7001, "9001_E1_8801_7001_1.zip", 1), "up already");
  AddRecord(Record(2, "E2", 7003, "9001_E2_8801_7003_1.zip", 0), "pending");

  ExportResult r = Run(1);
  ASSERT_EQ(r.cb, OutZipOkCb);
  EXPECT_EQ(r.path, desktop_ + "/全部答案包(9001).zip");
  EXPECT_EQ(ZipNames(r.path), (std::set<std::string>{"9001_E1_8801_7001_1.zip", "9001_E2_8801_7003_1.zip"}));

  r = Run(2);
  ASSERT_EQ(r.cb, OutZipOkCb);
  EXPECT_EQ(r.path, desktop_ + "/日志包(9001).zip");
  // The log folder goes in as an entry of its own, "logs/", with its files below it.
  EXPECT_EQ(ZipNames(r.path), (std::set<std::string>{"logs/", "logs/20261213.log"}));
}

// Packages the zip cannot hold are named to the teacher; a zip with nothing
// to hold is not made, and the teacher is told why instead of a failure.
TEST_F(ExportTest, AZipTellsWhichPackagesItLacksOrThatItHadNothing) {
  // scored stands for an uploaded package, lost for a pending one whose file is gone, and kept for
  // a pending one whose file is there. The state in the record decides whether a missing file is
  // reported by name.
  const std::string scored = "9001_E1_8801_7001_1.zip";
  const std::string lost = "9001_E1_8801_7002_1.zip";
  const std::string kept = "9001_E1_8801_7003_1.zip";
  struct Case {
    const char* name;
    // The first three choose the records to insert. zipped tells whether a file is expected on the
    // desktop, and notice is the exact text for the teacher, empty when there is nothing to tell.
    bool scoredGone, lostGone, keepOne;
    bool zipped;
    std::string notice;
  };
  const Case cases[] = {
      {"every package scored and deleted", true, false, false, false, "没有可导出的答案包：已评分的答案包已删除"},
      {"a package not uploaded is gone, nothing else", false, true, false, false,
       "没有可导出的答案包；以下未上传的答案包文件不存在，未导出：" + lost},
      {"one zipped, one scored, one not uploaded gone", true, true, true, true,
       "已导出到桌面；以下未上传的答案包文件不存在，未导出：" + lost},
      {"one zipped, one scored and deleted", true, false, true, true, ""},
  };
  int examId = 9100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An exam of its own for each case.
    snapshot_.examId = std::to_string(++examId);
    const std::string folder = program_ + "/upload/" + snapshot_.examId + "/E1/";
    auto add = [&](int32_t uid, const std::string& name, int32_t status, bool gone) {
      // Record always says 9001, so the id is replaced before the insert. AddRecord does not serve
      // here, as it writes below 9001 and cannot leave the file out.
      UploadData u = Record(1, "E1", uid, name, status);
      u.exam_id = examId;
      ASSERT_TRUE(CDatabase::GetInstance()->InsertUploadReocrd(u));
      if (!gone) WriteFile(folder + name, name);
    };
    fs::remove_all(desktop_);
    fs::create_directories(desktop_);
    if (c.scoredGone) add(7001, scored, 1, true);
    if (c.lostGone) add(7002, lost, 0, true);
    if (c.keepOne) add(7003, kept, 0, false);
    const ExportResult r = Run(1);
    // Success is reported in all four cases, also when no zip was made; an empty path and the
    // notice tell the difference.
    EXPECT_EQ(r.cb, OutZipOkCb);
    EXPECT_EQ(r.notice, c.notice);
    if (c.zipped) {
      EXPECT_EQ(ZipNames(r.path), std::set<std::string>{kept});
    } else {
      EXPECT_EQ(r.path, "");
      EXPECT_TRUE(DesktopEntries().empty());
    }
  }
}

// A long list of lost packages names the first ten and counts them all.
TEST_F(ExportTest, ALongListOfLostPackagesIsCut) {
  for (int uid = 7001; uid <= 7012; ++uid)
    AddRecord(Record(1, "E1", uid, "9001_E1_8801_" + std::to_string(uid) + "_1.zip", 0), "x");
  // The files go but the records stay pending, so all twelve packages count as lost.
  fs::remove_all(program_ + "/upload/9001/E1");
  const ExportResult r = Run(1);
  // Ten names are given, 7001 to 7010, followed by the total of twelve; 7011 must not appear
  // anywhere in the text.
  EXPECT_NE(r.notice.find("9001_E1_8801_7010_1.zip 等共12个"), std::string::npos) << r.notice;
  EXPECT_EQ(r.notice.find("7011"), std::string::npos) << r.notice;
}

// A training deletes each package once it is scored, and its record stays
// as uploaded: the zip holds the packages that are still there.
TEST_F(ExportTest, AZipOfATrainingLeavesOutTheScoredPackages) {
  AddRecord(Record(1, "E1", 7001, "9001_E1_8801_7001_1.zip", 1), "scored");
  AddRecord(Record(1, "E1", 7002, "9001_E1_8801_7002_1.zip", 0), "pending");
  AddRecord(Record(1, "E1", 7003, "9001_E1_8801_7003_1.zip", 1), "uploaded");
  // Of the two uploaded packages just one is deleted. The other stays in the zip, so what counts
  // is whether the file is there and not the uploaded state.
  fs::remove(program_ + "/upload/9001/E1/9001_E1_8801_7001_1.zip");
  const ExportResult r = Run(1);
  ASSERT_EQ(r.cb, OutZipOkCb);
  EXPECT_EQ(ZipNames(r.path), (std::set<std::string>{"9001_E1_8801_7002_1.zip", "9001_E1_8801_7003_1.zip"}));
}

// The window shows its mask before every export: each must end with a
// result message, also when no exam is open or the type is unknown.
TEST_F(ExportTest, WithoutAnOpenExamEveryExportFails) {
  snapshot_.examId.clear();
  // Goes through the five known exports and two unknown types. 7 is then tried with the exam open
  // again, to show that an unknown type fails by itself.
  for (int type : {0, 1, 2, 3, 4, 5, -1}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(Run(type).cb, OutZipErrCb);
  }
  snapshot_.examId = "9001";
  EXPECT_EQ(Run(7).cb, OutZipErrCb);
  EXPECT_TRUE(DesktopEntries().empty());
}

// ---- reports ---------------------------------------------------------------------

class ReportTest : public ExportTest {
 protected:
  // Rows 0 to 11 as texts by cell name.
  static void ExpectHead(const xlsxread::Sheet& sheet, const std::vector<std::string>& rows,
                         const std::vector<std::string>& header) {
    for (size_t row = 0; row < rows.size(); ++row) {
      const std::string a = "A" + std::to_string(row + 1);
      // A cell that the sheet does not hold counts as "", which is how the blank rows 6 and 10 are
      // compared. These rows too must be merged from A to D.
      EXPECT_EQ(sheet.cells.count(a) ? sheet.cells.at(a).text : "", rows[row]) << a;
      EXPECT_NE(std::find(sheet.merges.begin(), sheet.merges.end(), a + ":D" + std::to_string(row + 1)),
                sheet.merges.end())
          << a;
    }
    const char* cols[] = {"A", "B", "C", "D"};
    // The eleven merged rows put the column header in row 12, so the list that follows starts in
    // row 13.
    for (int c = 0; c < 4; ++c) {
      const xlsxread::Cell& cell = sheet.cells.at(std::string(cols[c]) + "12");
      EXPECT_EQ(cell.text, header[c]);
      EXPECT_TRUE(cell.bold);
      EXPECT_NEAR(sheet.widths.at(c + 1), 30, 1.0) << "column " << cols[c];  // the file adds the cell padding
    }
    EXPECT_TRUE(sheet.cells.at("A1").bold);
    EXPECT_TRUE(sheet.cells.at("A11").bold);
  }
  static std::vector<std::string> Row(const xlsxread::Sheet& sheet, int row) {
    std::vector<std::string> texts;
    for (const char* col : {"A", "B", "C", "D"}) {
      const std::string name = col + std::to_string(row);
      // Missing cells read as empty, so a row that was never written compares equal to four empty
      // texts. The tests use this to show that a list has ended.
      texts.push_back(sheet.cells.count(name) ? sheet.cells.at(name).text : "");
    }
    return texts;
  }
};

TEST_F(ReportTest, ExamReportListsTheStudentsWhoDidNotSubmit) {
  // The database still holds an old state of s2; the window's records win.
  StudentData old = Student(7002, "s2", "二班", 5, 0);
  ASSERT_TRUE(CDatabase::GetInstance()->InsertStudentRecords(
      "9001", 2, {old, Student(7001, "s1", "一班", 0, 0), Student(7003, "s3", "一班", 0, 0)}));
  // Of three students only s1 counts as successful, with stuSt 5 and handleSt 0. s2 has stuSt 4
  // and is listed as 缺考, and s3 has handleSt 2 and is listed as 取消资格. Had the database's 5 for s2
  // been used, two would have succeeded.
  snapshot_.students = {Student(7001, "s1", "一班", 5, 0), Student(7002, "s2", "二班", 4, 0),
                        Student(7003, "s3", "一班", 2, 2)};
  const ExportResult r = Run(3);
  ASSERT_EQ(r.cb, OutZipOkCb);
  ASSERT_EQ(r.path, desktop_ + "/考试报告(9001).xlsx");
  const xlsxread::Sheet sheet = xlsxread::Read(r.path);
  ASSERT_TRUE(sheet.opened);
  ExpectHead(sheet,
             {"考试报告(9001)", "考试ID：9001", "考试名：期中听说考试", "学校名：海淀实验中学", "场次数：2", "",
              "考试学生总数：3", "考试成功人数：1", "异常学生人数：2", "", "异常学生列表"},
             {"班级", "Vudaze号", "姓名", "异常原因"});
  EXPECT_EQ(Row(sheet, 13), (std::vector<std::string>{"二班", "s2", "学生s2", "缺考"}));
  EXPECT_EQ(Row(sheet, 14), (std::vector<std::string>{"一班", "s3", "学生s3", "取消资格"}));
  EXPECT_EQ(Row(sheet, 15), (std::vector<std::string>{"", "", "", ""}));
  // Only the reason is red (opaque, as ARGB); the name beside it keeps the default colour.
  EXPECT_EQ(sheet.cells.at("D13").colour, "FFFF0000");
  EXPECT_EQ(sheet.cells.at("C13").colour, "");
}

TEST_F(ReportTest, AnExamEverybodySubmittedHasNoListRowsAndAnOpenSessionIsNotCounted) {
  const StudentData s1 = Student(7001, "s1", "一班", 5, 0);
  ASSERT_TRUE(CDatabase::GetInstance()->InsertStudentRecords("9001", 2, {s1}));
  snapshot_.students = {s1};
  snapshot_.examStatus = 3;
  const ExportResult r = Run(3);
  ASSERT_EQ(r.cb, OutZipOkCb);
  const xlsxread::Sheet sheet = xlsxread::Read(r.path);
  // The snapshot says session 2, but with status 3 that session is not counted, which leaves 1.
  EXPECT_EQ(sheet.cells.at("A5").text, "场次数：1");
  EXPECT_EQ(sheet.cells.at("A9").text, "异常学生人数：0");
  EXPECT_EQ(Row(sheet, 13), (std::vector<std::string>{"", "", "", ""}));
}

TEST_F(ReportTest, DataCheckReportListsThePendingPackages) {
  const StudentData s1 = Student(7001, "s1", "一班", 5, 0);
  ASSERT_TRUE(CDatabase::GetInstance()->InsertStudentRecords("9001", 2, {s1}));
  snapshot_.students = {s1};
  AddRecord(Record(1, "E1", 7001, "9001_E1_8801_7001_1.zip", 1), "up");
  AddRecord(Record(2, "E2", 7001, "9001_E2_8801_7001_1.zip", 0), "pending");
  // No student has uid 7999. The package is still listed and counted as failed, with class,
  // account and name left blank.
  AddRecord(Record(2, "E2", 7999, "9001_E2_8801_7999_1.zip", 0), "pending, student unknown");
  const ExportResult r = Run(4);
  ASSERT_EQ(r.cb, OutZipOkCb);
  ASSERT_EQ(r.path, desktop_ + "/数据检查报告(9001).xlsx");
  const xlsxread::Sheet sheet = xlsxread::Read(r.path);
  ASSERT_TRUE(sheet.opened);
  ExpectHead(sheet,
             {"数据检查报告(9001)", "考试ID：9001", "考试名：期中听说考试", "学校名：海淀实验中学", "场次数：2", "",
              "答案包总数：3", "上传成功数：1", "上传失败数：2", "", "上传失败列表"},
             {"班级", "Vudaze号", "姓名", "答案包名"});
  EXPECT_EQ(Row(sheet, 13), (std::vector<std::string>{"一班", "s1", "学生s1", "9001_E2_8801_7001_1.zip"}));
  EXPECT_EQ(Row(sheet, 14), (std::vector<std::string>{"", "", "", "9001_E2_8801_7999_1.zip"}));
}

TEST_F(ReportTest, AMissingDesktopIsMadeButOneThatCannotBeIsAFailure) {
  // The parent folder is missing as well, so the whole path has to be created, not just its last
  // part.
  snapshot_.desktop = tmp_.path() + "/new account/桌面";
  EXPECT_EQ(Run(3).cb, OutZipOkCb);
  EXPECT_TRUE(fs::exists(snapshot_.desktop + "/考试报告(9001).xlsx"));
  WriteFile(tmp_.path() + "/a file", "not a folder");
  // A regular file stands where a parent folder is needed, so the desktop cannot be made, and each
  // of the five exports has to report that.
  snapshot_.desktop = tmp_.path() + "/a file/桌面";
  for (int type : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(Run(type).cb, OutZipErrCb);
  }
}

// A folder in the way of the workbook: the save fails, and so does the export.
TEST_F(ReportTest, AReportThatCannotBeSavedFails) {
  // The folder has the report's own name and is not empty, so it cannot simply be replaced by the
  // file.
  fs::create_directories(desktop_ + "/考试报告(9001).xlsx/in the way");
  EXPECT_EQ(Run(3).cb, OutZipErrCb);
}

// ---- the export thread -----------------------------------------------------------

// The results that reach a window, in order.
class ResultTarget {
 public:
  ResultTarget() {
    // The handler keeps a pointer to this object, so the object must stay where it is while the
    // window lives. It runs on the test's thread when messages are dispatched, so the vectors need
    // no lock.
    hwnd_ = CreateMessageWindow([this](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
      if (msg != WM_LISTWND_CB) return 0;
      // lParam may carry a notice instead of a number. Taking it makes this object its owner, and
      // 0 is recorded in its place so that the results can be compared without a pointer value.
      if (std::unique_ptr<ExportNotice> notice = TakePayload<ExportNotice>(lParam)) {
        notices_.push_back(*notice);
        lParam = 0;
      }
      results_.emplace_back(static_cast<int32_t>(wParam), static_cast<int32_t>(lParam));
      return 0;
    });
  }
  // The tests declare the target before their ExportThreads. C++ destroys in reverse order, so the
  // exports have been waited for before the window goes.
  ~ResultTarget() { DestroyWindow(hwnd_); }
  HWND hwnd() const { return hwnd_; }
  bool WaitFor(size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + testsupport::kPatience;
    // Dispatches messages itself, as nothing else in the test does. With an empty queue it sleeps
    // 2 ms instead of spinning, and after the deadline it returns false for the caller to assert
    // on.
    while (results_.size() < n && std::chrono::steady_clock::now() < deadline) {
      MSG msg;
      if (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
        DispatchMessage(&msg);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return results_.size() >= n;
  }
  const std::vector<std::pair<int32_t, int32_t>>& results() const { return results_; }
  const std::vector<ExportNotice>& notices() const { return notices_; }

 private:
  HWND hwnd_ = 0;
  std::vector<std::pair<int32_t, int32_t>> results_;
  std::vector<ExportNotice> notices_;
};

// The window keeps changing its students while the export runs; the report
// shows them as they were when the teacher asked for it.
TEST_F(ReportTest, TheExportThreadWorksOnTheStudentsAsTheyWereWhenItStarted) {
  std::map<int32_t, StudentData> window = {{7001, Student(7001, "s1", "一班", 0, 0)},
                                           {7002, Student(7002, "s2", "二班", 4, 0)}};
  std::vector<StudentData> all;
  for (const auto& [uid, s] : window) all.push_back(s);
  ASSERT_TRUE(CDatabase::GetInstance()->InsertStudentRecords("9001", 2, all));
  ResultTarget target;
  snapshot_.type = 3;
  // The snapshot holds copies, so the changes made to the map below cannot reach it directly.
  for (const auto& [uid, s] : window) snapshot_.students.push_back(s);
  ExportThreads exports;
  exports.Start(target.hwnd(), snapshot_);
  for (int round = 0; round < 1000; ++round) {
    // Takes s1 through the states 0 to 5 while the thread may be reading, and a thousand more
    // students are added. The report must still show two students, both listed as 缺考 from their
    // states 0 and 4.
    window[7001].stuSt = round % 6;
    window[7002].stuSt = 5;
    window[8000 + round] = Student(8000 + round, "late", "三班", 0, 0);
  }
  ASSERT_TRUE(target.WaitFor(1));
  EXPECT_EQ(target.results()[0], std::make_pair(int32_t{OutZipOkCb}, int32_t{0}));
  const xlsxread::Sheet sheet = xlsxread::Read(desktop_ + "/考试报告(9001).xlsx");
  EXPECT_EQ(sheet.cells.at("A7").text, "考试学生总数：2");
  EXPECT_EQ(Row(sheet, 13), (std::vector<std::string>{"一班", "s1", "学生s1", "缺考"}));
  EXPECT_EQ(Row(sheet, 14), (std::vector<std::string>{"二班", "s2", "学生s2", "缺考"}));
}

// The window shows its mask when an export starts; the result message that
// takes it away comes also when there was nothing to export.
TEST_F(ExportTest, EveryExportThreadPostsOneResult) {
  ResultTarget target;
  ExportThreads exports;
  snapshot_.type = 2;
  exports.Start(target.hwnd(), snapshot_);
  // Changed right after the first Start, perhaps before that export has read anything. The first
  // export must work on its own copy of the snapshot, or it too would find no exam and fail.
  snapshot_.examId.clear();
  snapshot_.type = 0;
  exports.Start(target.hwnd(), snapshot_);
  ASSERT_TRUE(target.WaitFor(2));
  std::vector<int32_t> cbs = {target.results()[0].first, target.results()[1].first};
  // Two threads may finish in either order, so the codes are sorted first. The expected list has
  // them in ascending order of their values.
  std::sort(cbs.begin(), cbs.end());
  EXPECT_EQ(cbs, (std::vector<int32_t>{OutZipOkCb, OutZipErrCb}));
}

// The window learns from the result message what the zip lacks.
TEST_F(ExportTest, TheThreadHandsTheNoticeToTheWindow) {
  AddRecord(Record(1, "E1", 7001, "9001_E1_8801_7001_1.zip", 1), "scored");
  // The only package is uploaded and its file gone, so no zip is made: the message reports
  // success, and the notice carries the reason with written false.
  fs::remove(program_ + "/upload/9001/E1/9001_E1_8801_7001_1.zip");
  ResultTarget target;
  {
    ExportThreads exports;
    snapshot_.type = 1;
    exports.Start(target.hwnd(), snapshot_);
    ASSERT_TRUE(target.WaitFor(1));
  }
  EXPECT_EQ(target.results()[0].first, OutZipOkCb);
  ASSERT_EQ(target.notices().size(), 1u);
  EXPECT_FALSE(target.notices()[0].written);
  EXPECT_EQ(target.notices()[0].text, "没有可导出的答案包：已评分的答案包已删除");
}

// An export still running when its owner goes is waited for: nothing of it
// outlives the window that started it.
TEST_F(ExportTest, TheOwnerWaitsForItsExportsWhenItGoes) {
  // Twenty packages of 200000 bytes, about 4 MB, give the zip enough work to be still running when
  // the block below ends.
  for (int i = 0; i < 20; ++i)
    AddRecord(Record(1, "E1", 7000 + i, "p" + std::to_string(i) + ".zip", 0), std::string(200000, 'x'));
  ResultTarget target;
  {
    // Nothing in this block waits for a result. The destructor at its end has to do so, and the
    // checks below depend on it.
    ExportThreads exports;
    snapshot_.type = 1;
    exports.Start(target.hwnd(), snapshot_);
    snapshot_.type = 2;
    exports.Start(target.hwnd(), snapshot_);
  }
  // Both results are already posted: the queue holds them.
  MSG msg;
  while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  ASSERT_EQ(target.results().size(), 2u);
  EXPECT_EQ(target.results()[0].first, OutZipOkCb);
  EXPECT_EQ(target.results()[1].first, OutZipOkCb);
  // The zip is complete with all twenty entries, so the export was allowed to finish and was not
  // cut short.
  EXPECT_EQ(ZipNames(desktop_ + "/全部答案包(9001).zip").size(), 20u);
}

}  // namespace
