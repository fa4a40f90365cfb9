// Upload kits exported from the records window: the kit's files and its
// upload.ini byte for byte, the separate uploader started from the kit and
// its report, exports of all sessions, failed exports and the desktop rule.
#include <stdlib.h>

#include <regex>

#include "platform/win/paths.h"
#include "platform/win/profile.h"
#include "teacher/foundation/tool.h"
#include "teacher/foundation/msgcb.h"
#include "tests/teacher/uploadwnds/support.h"

namespace uw {
namespace {

// Exports upload kits from the records window into a temporary folder and checks the files, the
// package states in the database and the texts of the rows. A test opens the window, sets a watch
// that will answer the tip window, activates an export button and pumps messages until the tip is
// closed and the mask is gone. Where the tip's upload button is pressed, a separate uploader
// process runs from the kit and reports back to the tip. kB and kC are the two pending packages of
// session 1 that most tests follow.
const char* kB = "9001_E1_8801_7002_1.zip";
const char* kC = "9001_E1_8801_7003_1.zip";
// The NUL and the 0xFF byte show up any copy that treats a package as text. The length is given
// because the literal holds a NUL: 4 + 15 + 2 = 21 bytes.
const std::string kBBytes = std::string("PK\x03\x04 answer of 7002\0\xff", 21);
const std::string kCBytes = "PK\x03\x04 answer of 7003";
// The time is written without colons and the name goes no finer than seconds, so two kits made
// within one second would share a name.
const std::regex kKitName("上传答案包 \\d{4}-\\d{2}-\\d{2} \\d{6}");

class KitTest : public UploadWndsTest {
 protected:
  // Session 1 with one package up and two pending, session 2 with one
  // pending.
  void SetUp() override {
    UploadWndsTest::SetUp();
    MakeUploaderSource();
    // The last argument of Record is the upload state, here 1 for a package already up, which
    // makes session 1 start at "1/3".
    AddRecord(Record(1, "E1", 7001, "9001_E1_8801_7001_1.zip", 1), "A");
    AddRecord(Record(1, "E1", 7002, kB, 0), kBBytes);
    AddRecord(Record(1, "E1", 7003, kC, 0, 1), kCBytes);
    AddRecord(Record(2, "E2", 7004, "9001_E2_8801_7004_1.zip", 0), "D");
  }

  // Every file below a folder, by relative path, with its bytes. The INI
  // writer's hidden lock files are left out.
  static std::map<std::string, std::string> Tree(const std::string& root) {
    // The map sorts by path, so the result does not depend on the order in which the folder is
    // read. Only regular files are listed; an empty folder leaves no trace.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file() && e.path().filename().string()[0] != '.')
        files[fs::relative(e.path(), root).string()] = ReadFile(e.path().string());
    return files;
  }
  static std::vector<std::string> Names(const std::map<std::string, std::string>& files) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) names.push_back(name);
    return names;
  }

  // Exports row 0 and answers the tip with act; returns what it showed.
  TipSeen ExportRow0(CUploadOssRecordsWnd* w, std::function<void(HWND, CPaintManagerUI&)> act) {
    TipSeen seen;
    // The watch has to be in place before the button is pressed, or the tip could appear with
    // nothing to answer it. It refers to the local seen, so it must be killed before this method
    // returns.
    UINT_PTR watch = WhenShown("ExportPacksTipsWnd", [&seen, act](HWND h, CPaintManagerUI& pm) {
      // The tip is read before act runs, since act may close the window and its controls with it.
      seen = ReadTip(h, pm);
      act(h, pm);
    });
    EXPECT_TRUE(Cell(Row(w, 0), "export")->Activate());
    // A closed tip is not enough: the mask goes only when the records window has dealt with the
    // answer, and the tests look at its rows right after this.
    EXPECT_TRUE(PumpUntil([&] { return seen.shown && !::IsWindow(seen.hwnd) && !MaskShown(w); }));
    ::KillTimer(0, watch);
    return seen;
  }
  // Either of the two mask controls still showing counts as masked.
  static bool MaskShown(CUploadOssRecordsWnd* w) {
    return w->m_pm.FindControl("maskWrap")->IsVisible() || w->m_pm.FindControl("maskMid")->IsVisible();
  }
  static void Cancel(HWND, CPaintManagerUI& pm) { pm.FindControl("cancel")->Activate(); }
};

// Session 1 has three packages, but the kit holds only the two that are still pending.
TEST_F(KitTest, KitHoldsTheUploaderAndTheSessionsPackagesByteForByte) {
  CUploadOssRecordsWnd* w = Open();
  ASSERT_NE(w, nullptr);
  TipSeen seen = ExportRow0(w, Cancel);

  std::vector<std::string> kits = Kits(out_);
  ASSERT_EQ(kits.size(), 1u);
  const std::string kit = kits[0];
  EXPECT_TRUE(std::regex_match(fs::path(kit).filename().string(), kKitName)) << kit;

  // total counts the pending packages, and the list numbers them from 0 by file name without
  // ".zip". upload_inipath leads from the kit back to the console's history.ini.
  const std::string ini =
      "[upload]\n"
      "finish=0\n"
      "total=2\n"
      "exam_id=9001\n"
      "exam_num=1\n"
      "exam_name=期中听说考试\n"
      "exam_no=E1\n"
      "upload_inipath=" +
      dir_ +
      "/history.ini\n"
      "[list]\n"
      "0=9001_E1_8801_7002_1\n"
      "1=9001_E1_8801_7003_1\n";
  // "data/Upload" is the uploader program and "data/upload" the folder of packages; the two differ
  // only in case, so the kit needs a file system that tells them apart.
  const std::map<std::string, std::string> expected = {
      {"说明.txt", "把整个文件夹拷到能上网的电脑上运行。\n"},
      {"data/Upload", ReadFile(STANDIN_UPLOADER_PATH)},
      {"data/lib/settings.cfg", "endpoint=default\n"},
      {std::string("data/upload/") + kB, kBBytes},
      {std::string("data/upload/") + kC, kCBytes},
      {"data/upload/upload.ini", ini},
  };
  const std::map<std::string, std::string> tree = Tree(kit);
  // The names are compared first and must match, because tree.at below throws for a name that is
  // not there.
  ASSERT_EQ(Names(tree), Names(expected));
  for (const auto& [name, bytes] : expected) {
    // The INI text is printed in full when it differs, while for the other files, which may be
    // binary and large, only the name is.
    if (name == "data/upload/upload.ini")
      EXPECT_EQ(tree.at(name), bytes);
    else
      EXPECT_TRUE(tree.at(name) == bytes) << name << " differs from its source";
  }
  // Equal bytes say nothing about permissions, and without the execute bit the uploader could not
  // be started from the kit.
  EXPECT_NE(fs::status(kit + "/data/Upload").permissions() & fs::perms::owner_exec, fs::perms::none);
  // The console's history.ini points back at the kit's upload.ini.
  EXPECT_EQ(GetIniValue("upload", "upload_inipath", "", dir_ + "/history.ini"), kit + "/data/upload/upload.ini");

  EXPECT_EQ(seen.caption, "导出提示框");
  EXPECT_EQ(seen.title, "单场考试包导出提示");
  EXPECT_EQ(seen.content, "<f 2>期中听说考试/第1场 <n>保存路径：" + kit + "</f>");
  // The tip was read as soon as it appeared, so the button is still disabled and shows the full
  // count of 5.
  EXPECT_TRUE(seen.uploadVisible);
  EXPECT_FALSE(seen.uploadEnabled);
  EXPECT_EQ(seen.uploadText, "立即上传( 5 )");

  // Cancelled: nothing is recorded.
  EXPECT_EQ(Text(Row(w, 0), "upload_progress"), "1/3");
  EXPECT_EQ(Text(Row(w, 0), "upload_status"), "上传失败");
  // Two packages of session 1 and one of session 2.
  EXPECT_EQ(w->PendingRecords().size(), 3u);
  int uploaded = 0;
  for (auto& [file, status] : Statuses()) uploaded += status;
  EXPECT_EQ(uploaded, 1);
}

// Starts the uploader from the tip once its countdown ran out. Meanwhile a
// package of the session arrives that the kit does not hold.
void CountDownAndStartUploader(HWND, CPaintManagerUI& pm, std::vector<std::string>* texts) {
  CControlUI* upload = pm.FindControl("upload");
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(upload->IsEnabled());
    // Sends the timer notification directly, so that the countdown need not be waited for. Each
    // one lowers the number by one, and the fifth removes it and enables the button.
    pm.SendNotify(upload, DUI_MSGTYPE_TIMER, 1000);
    texts->push_back(upload->GetText());
  }
  EXPECT_TRUE(upload->IsEnabled());
  // Goes into the database after the kit was written and before the uploader starts, so marking
  // the whole session as uploaded would wrongly include it.
  UploadData late = Record(1, "E1", 7005, "9001_E1_8801_7005_1.zip", 0);
  CDatabase::GetInstance()->InsertUploadReocrd(late);
  EXPECT_TRUE(upload->Activate());
}

// After a successful report the packages are marked by the kit's list, not by session: kB and kC
// change to 1, while 7005 of the same session stays at 0.
TEST_F(KitTest, UploaderReportMarksOnlyThePackagesItsKitLists) {
  const std::string record = dir_ + "/uploader.jsonl";
  // Set before the uploader is started, so that the new process inherits it. It is unset only
  // after ExportRow0 has returned, when the uploader has already reported.
  setenv("STANDIN_UPLOAD_RECORD", record.c_str(), 1);
  unsetenv("STANDIN_UPLOAD_FAIL");
  CUploadOssRecordsWnd* w = Open();
  ASSERT_NE(w, nullptr);
  std::vector<std::string> texts;
  TipSeen seen = ExportRow0(w, [&](HWND h, CPaintManagerUI& pm) { CountDownAndStartUploader(h, pm, &texts); });
  unsetenv("STANDIN_UPLOAD_RECORD");

  EXPECT_EQ(texts,
            (std::vector<std::string>{"立即上传( 4 )", "立即上传( 3 )", "立即上传( 2 )", "立即上传( 1 )", "立即上传"}));
  CControlUI* row = Row(w, 0);
  // The row still counts three packages; the late one is not part of it.
  EXPECT_EQ(Text(row, "upload_progress"), "3/3");
  EXPECT_EQ(Text(row, "upload_status"), "已上传");
  EXPECT_FALSE(First(row)->GetItemAt(4)->IsVisible());
  EXPECT_TRUE(Cell(row, "export_label")->IsVisible());
  EXPECT_EQ(Statuses(), (std::map<std::string, int32_t>{{"9001_E1_8801_7001_1.zip", 1},
                                                        {kB, 1},
                                                        {kC, 1},
                                                        {"9001_E1_8801_7005_1.zip", 0},
                                                        {"9001_E2_8801_7004_1.zip", 0}}));
  // With session 1 finished, the window has only the package of session 2 left, even though the
  // database also holds 7005 at 0.
  std::vector<UploadData> pending = w->PendingRecords();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].exam_no, "E2");

  // The uploader was the kit's own copy, given the tip's handle, and found
  // the console's history.ini through upload.ini. It writes its record line
  // after it has posted its report.
  std::string line;
  // Waits for the closing line break as well, so a line that is only partly written is not
  // checked.
  ASSERT_TRUE(PumpUntil([&] {
    line = ReadFile(record);
    return !line.empty() && line.back() == '\n';
  })) << "the uploader wrote no record";
  // The uploader gets the tip's window handle as a decimal number in its argument and reports to
  // that window.
  EXPECT_NE(line.find("\"argument\":\"" + std::to_string(seen.hwnd) + "\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"ok\":true"), std::string::npos) << line;
  const std::string history = dir_ + "/history.ini";
  EXPECT_EQ(ReadProfileString(history, "upload", "upload_flag"), "1");
  EXPECT_EQ(ReadProfileString(history, "upload", "exam_no"), "E1");
  // The export wrote finish=0 into this file, so the 1 belongs to the upload.
  EXPECT_EQ(ReadProfileString(Kits(out_)[0] + "/data/upload/upload.ini", "upload", "finish"), "1");
}

// Takes the same path as the successful upload, up to and including the uploader's report; only
// the reported result differs, and the row, the pending list and both packages must stay as they
// were.
TEST_F(KitTest, FailureReportedByTheUploaderRecordsNothing) {
  setenv("STANDIN_UPLOAD_FAIL", "1", 1);
  CUploadOssRecordsWnd* w = Open();
  ASSERT_NE(w, nullptr);
  std::vector<std::string> texts;
  ExportRow0(w, [&](HWND h, CPaintManagerUI& pm) { CountDownAndStartUploader(h, pm, &texts); });
  unsetenv("STANDIN_UPLOAD_FAIL");
  EXPECT_EQ(Text(Row(w, 0), "upload_progress"), "1/3");
  EXPECT_EQ(Text(Row(w, 0), "upload_status"), "上传失败");
  EXPECT_EQ(w->PendingRecords().size(), 3u);
  EXPECT_EQ(Statuses()[kB], 0);
  EXPECT_EQ(Statuses()[kC], 0);
}

// Reads the time back from a kit's folder name, which must start with the fixed prefix.
std::time_t KitTime(const std::string& kit) {
  std::tm tm{};
  // size() counts bytes, just as the pointer moves, so the Chinese characters of the prefix are
  // skipped correctly.
  strptime(fs::path(kit).filename().string().c_str() + std::string("上传答案包 ").size(), "%Y-%m-%d %H%M%S", &tm);
  // -1 lets mktime work out for itself whether daylight saving time applies.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// Session 3 has nothing pending, so three sessions give two kits.
TEST_F(KitTest, ExportAllWritesOneKitPerUnfinishedSession) {
  AddRecord(Record(3, "E3", 7006, "9001_E3_8801_7006_1.zip", 1), "F");
  CUploadOssRecordsWnd* w = Open();
  ASSERT_NE(w, nullptr);
  TipSeen seen;
  CancelNextTip(&seen);
  ASSERT_TRUE(w->m_pm.FindControl("all_export")->Activate());
  ASSERT_TRUE(
      PumpUntil([&] { return seen.shown && !::IsWindow(seen.hwnd) && !w->m_pm.FindControl("maskWrap")->IsVisible(); }));
  EXPECT_EQ(seen.caption, "导出提示框");
  EXPECT_EQ(seen.title, "全部考试包导出提示");
  EXPECT_EQ(seen.content, "<f 2>期中听说考试 <n>所有场次考试包已导出！</f>");
  EXPECT_EQ(seen.cancel, "确定");
  // With several kits there is no single uploader to start, so the tip offers no upload, and its
  // cancel button reads as a confirmation.
  EXPECT_FALSE(seen.uploadVisible);

  std::vector<std::string> kits = Kits(out_);
  ASSERT_EQ(kits.size(), 2u);
  // The gap of two seconds keeps the kit names apart, as they carry the time only to the second.
  EXPECT_GE(KitTime(kits[1]) - KitTime(kits[0]), 2);
  const char* examNos[] = {"E1", "E2"};
  const char* totals[] = {"2", "1"};
  for (int i = 0; i < 2; ++i) {
    const std::string ini = kits[i] + "/data/upload/upload.ini";
    EXPECT_EQ(ReadProfileString(ini, "upload", "exam_no"), examNos[i]);
    EXPECT_EQ(ReadProfileString(ini, "upload", "total"), totals[i]);
    EXPECT_TRUE(fs::exists(kits[i] + "/data/Upload"));
  }
  // Exporting alone marks nothing as uploaded: 2 + 1 packages are still pending.
  EXPECT_EQ(w->PendingRecords().size(), 3u);
  EXPECT_EQ(Statuses()[kB], 0);
}

// A session whose kit cannot be written is not reported as exported: the tip
// names the sessions exported and those that were not.
TEST_F(KitTest, ExportAllNamesTheSessionsWhoseKitFailed) {
  // Only the file goes; its record stays pending, so session 2 is still picked for export and
  // fails while its package is being copied.
  fs::remove(dir_ + "/upload/9001/E2/9001_E2_8801_7004_1.zip");
  CUploadOssRecordsWnd* w = Open();
  ASSERT_NE(w, nullptr);
  TipSeen seen;
  CancelNextTip(&seen);
  ASSERT_TRUE(w->m_pm.FindControl("all_export")->Activate());
  ASSERT_TRUE(PumpUntil([&] { return seen.shown && !::IsWindow(seen.hwnd) && !MaskShown(w); }));
  EXPECT_EQ(seen.title, "全部考试包导出提示");
  EXPECT_EQ(seen.content, "<f 2>期中听说考试 <n>已导出：第1场 <n>导出失败：第2场</f>");
  std::vector<std::string> kits = Kits(out_);
  // The failed session leaves no folder behind, not even a partial one.
  ASSERT_EQ(kits.size(), 1u);
  EXPECT_EQ(ReadProfileString(kits[0] + "/data/upload/upload.ini", "upload", "exam_no"), "E1");
}

// An export that cannot complete leaves no kit, shows no tip and removes the
// mask: a package missing from the upload folder, a recorded name leading
// out of it, a link, or no uploader beside the program.
TEST_F(KitTest, AnIncompleteKitIsRemoved) {
  WriteFile(dir_ + "/upload/9001/9001_E3_x.zip", "outside the session");
  WriteFile(dir_ + "/secret.zip", "not an answer");
  // From the folder of session 3 this name leads to the file written above, which does exist, so
  // the export has to fail because of the path and not for want of a file.
  AddRecord(Record(3, "E3", 7010, "../9001_E3_x.zip", 0));
  AddRecord(Record(4, "E4", 7011, "link.zip", 0));
  fs::create_directories(dir_ + "/upload/9001/E4");
  // The target of the link exists too, so only its being a link can stop the export.
  fs::create_symlink(dir_ + "/secret.zip", dir_ + "/upload/9001/E4/link.zip");
  AddRecord(Record(5, "E5", 7012, "9001_E5_missing.zip", 0));
  CUploadOssRecordsWnd* w = Open();
  ASSERT_NE(w, nullptr);
  // The cases address rows by index, which holds only with one row per session: rows 2, 3 and 4
  // are sessions 3, 4 and 5.
  ASSERT_EQ(List(w)->GetCount(), 5);

  struct Case {
    const char* what;
    int row;
    std::function<void()> spoil;
  };
  // An upload.ini that cannot be written: the uploader's folder holds a
  // folder of that name, which the kit copies.
  const std::string iniAsFolder = dir_ + "/upload_exe/data/upload/upload.ini";
  // The order matters for the last two cases, which change the uploader's folder for good:
  // removing it comes last, as the case before still needs it.
  const Case cases[] = {
      {"name leading out", 2, nullptr},
      {"link", 3, nullptr},
      {"missing package", 4, nullptr},
      {"upload.ini cannot be written", 0, [&] { fs::create_directories(iniAsFolder); }},
      {"no uploader", 0, [&] { fs::remove_all(dir_ + "/upload_exe"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.spoil) c.spoil();
    TipSeen seen;
    // Should a tip appear against expectation, it is cancelled, so the test fails instead of
    // waiting on an open window.
    UINT_PTR watch = CancelNextTip(&seen);
    ASSERT_TRUE(Cell(Row(w, c.row), "export")->Activate());
    PumpUntil([&] { return !MaskShown(w); });
    // The mask may go before a tip would appear, so the test looks 300 ms longer for one.
    PumpUntil([&] { return seen.shown; }, 300ms);
    ::KillTimer(0, watch);
    EXPECT_FALSE(MaskShown(w));
    EXPECT_FALSE(seen.shown);
    EXPECT_TRUE(fs::is_empty(out_));
    if (seen.shown) return;
  }
  // Three pending packages from SetUp and the three added here; no failed export changes their
  // state.
  EXPECT_EQ(w->PendingRecords().size(), 6u);
}

// The desktop itself gets a new dated folder with the kit inside it, where any other chosen folder
// receives the kit directly.
TEST_F(KitTest, ChoosingTheDesktopPutsTheKitIntoANewDesktopFolder) {
  const std::string home = dir_ + "/home";
  const char* oldHome = getenv("HOME");
  // Copied at once, because a later setenv may invalidate the pointer that getenv returned.
  const std::string savedHome = oldHome ? oldHome : "";
  // Moves the desktop into the test's own folder, so the real one is left alone. XDG_CONFIG_HOME
  // is unset because it would take precedence over the configuration folder below HOME.
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  const std::string desktop = GetDesktopDir();
  fs::create_directories(desktop);
  // Answers the folder choice in advance with the desktop.
  setenv("SITE_UI_FOLDER_PICKER", desktop.c_str(), 1);

  CUploadOssRecordsWnd* w = Open();
  ASSERT_NE(w, nullptr);
  ExportRow0(w, Cancel);
  setenv("HOME", savedHome.c_str(), 1);

  std::vector<fs::path> entries;
  for (const auto& e : fs::directory_iterator(desktop)) entries.push_back(e.path());
  ASSERT_EQ(entries.size(), 1u);
  // Unlike a kit's name, this one has no space between the prefix and the date.
  EXPECT_TRUE(std::regex_match(entries[0].filename().string(), std::regex("答案包\\d{4}-\\d{2}-\\d{2} \\d{6}")))
      << entries[0];
  std::vector<std::string> kits = Kits(entries[0].string());
  ASSERT_EQ(kits.size(), 1u);
  EXPECT_TRUE(fs::exists(kits[0] + "/data/upload/upload.ini"));
}

}  // namespace
}  // namespace uw
