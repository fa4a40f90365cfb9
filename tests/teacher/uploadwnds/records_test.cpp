// The upload-records window on a fixture database: the rows it shows, the
// re-upload of a session through a small object storage, and the tips it
// shows when there is nothing to do or an upload still runs.
#include <unistd.h>

#include <memory>

#include "platform/win/profile.h"
#include "teacher/remote/ossupload.h"
#include "teacher/foundation/tool.h"
#include "tests/teacher/database/fileholder.h"
#include "tests/teacher/database/smalldisk.h"
#include "tests/teacher/remote/support/storage_server.h"
#include "tests/teacher/uploadwnds/support.h"

namespace uw {
namespace {

const char* kBucket = "vudaze-answers";
const char* kKeyId = "KEYID0001";
const char* kSecret = "secret-of-exam-9001";

constexpr DWORD_COLOR kGrey = 0xFF6B665E;
constexpr DWORD_COLOR kRed = 0xFFFF0000;

using RecordsWndTest = UploadWndsTest;

TEST_F(RecordsWndTest, RowsShowEachSessionOfTheOpenExam) {
  AddRecord(Record(1, "E1", 7001, "a.zip", 1));
  AddRecord(Record(1, "E1", 7002, "b.zip", 0));
  AddRecord(Record(1, "E1", 7003, "c.zip", 0));
  AddRecord(Record(2, "E2", 7001, "d.zip", 1));
  AddRecord(Record(2, "E2", 7001, "e.zip", 1));
  UploadData other = Record(1, "X1", 7009, "x.zip", 0);
  other.exam_id = 9002;
  AddRecord(other);

  CUploadOssRecordsWnd* w = Open();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->m_pm.FindControl("exam_id")->GetText(), "场次上传进度：期中听说考试");

  struct Expected {
    const char* examNum;
    const char* stuNum;
    const char* progress;
    const char* status;
    DWORD_COLOR color;
    int children;
    bool dash;
    const char* done;
  };
  const Expected rows[] = {
      {"1", "3", "1/3", "上传失败", kRed, 6, false, "0"},
      {"2", "1", "2/2", "已上传", kGrey, 5, true, "1"},
  };
  ASSERT_EQ(List(w)->GetCount(), 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    CControlUI* row = Row(w, i);
    const Expected& e = rows[i];
    const std::string examNo = i == 0 ? "E1" : "E2";
    EXPECT_EQ(row->GetUserData(), examNo);
    EXPECT_EQ(row->GetTag(), 0u);
    EXPECT_EQ(row->GetFixedHeight(), 42);
    EXPECT_EQ(First(row)->GetTag(), static_cast<UINT_PTR>(i + 1));
    EXPECT_EQ(First(row)->GetUserData(), e.done);
    EXPECT_EQ(First(row)->GetCount(), e.children);
    EXPECT_EQ(Text(row, "exam_num"), e.examNum);
    EXPECT_EQ(Cell(row, "exam_num")->GetUserData(), examNo);
    EXPECT_EQ(Text(row, "stu_num"), e.stuNum);
    EXPECT_EQ(Text(row, "upload_progress"), e.progress);
    EXPECT_EQ(Text(row, "upload_status"), e.status);
    EXPECT_EQ(Color(row, "upload_status"), e.color);
    EXPECT_EQ(Cell(row, "export_label")->IsVisible(), e.dash);
    EXPECT_EQ(Text(row, "export_label"), "—");
  }
  // The buttons of an unfinished session carry its number and exam number.
  for (const char* name : {"upload", "export"}) {
    CControlUI* button = Cell(Row(w, 0), name);
    ASSERT_NE(button, nullptr) << name;
    EXPECT_EQ(button->GetTag(), 1u);
    EXPECT_EQ(button->GetUserData(), "E1");
    EXPECT_TRUE(button->IsEnabled());
  }
  EXPECT_EQ(Text(Row(w, 0), "upload"), "重新上传");
  EXPECT_EQ(Text(Row(w, 0), "export"), "导出答案包");
  EXPECT_EQ(Cell(Row(w, 1), "upload"), nullptr);

  std::vector<std::string> pending;
  for (const UploadData& u : w->PendingRecords()) pending.push_back(u.file_name);
  EXPECT_EQ(pending, (std::vector<std::string>{"b.zip", "c.zip"}));
}

// An exam's name longer than the row is cut with an ellipsis, whole in the
// tooltip; the row's two buttons stay inside the window.
TEST_F(RecordsWndTest, ALongExamNameEndsInAnEllipsisAndKeepsTheButtonsInside) {
  std::string name;
  for (int i = 0; i < 8; ++i) name += "二零二六学年第一学期期中听说考试";
  g_examNameStr = name;
  AddRecord(Record(1, "E1", 7001, "a.zip", 1));
  CUploadOssRecordsWnd* w = Open();
  ASSERT_NE(w, nullptr);
  auto* label = static_cast<CLabelUI*>(w->m_pm.FindControl("exam_id")->GetInterface("Label"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->GetText(), "场次上传进度：" + name);
  EXPECT_EQ(label->GetToolTip(), label->GetText());
  EXPECT_NE(label->GetTextStyle() & DT_END_ELLIPSIS, 0u);
  RECT client{};
  ::GetClientRect(w->GetHWND(), &client);
  int left = label->GetPos().right;
  for (const char* button : {"all_reupload", "all_export"}) {
    const RECT rc = w->m_pm.FindControl(button)->GetPos();
    EXPECT_GE(rc.left, left) << button;
    EXPECT_LE(rc.right, client.right) << button << " is outside the window";
    left = rc.right;
  }
  g_examNameStr = kExamName;
}

TEST_F(RecordsWndTest, AnExamWithoutRecordsHasNothingToUploadOrExport) {
  CUploadOssRecordsWnd* w = Open();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(List(w)->GetCount(), 0);
  struct Case {
    const char* button;
    const char* content;
  };
  for (const Case& c :
       {Case{"all_reupload", " <f 2>没有需上传的答案包！</f>"}, Case{"all_export", " <f 2>没有需导出的答案包！</f>"}}) {
    SCOPED_TRACE(c.button);
    TipSeen seen;
    CancelNextTip(&seen);
    w->m_pm.FindControl(c.button)->Activate();
    ASSERT_TRUE(PumpUntil([&] { return seen.shown; }));
    EXPECT_EQ(seen.caption, "提示框");
    EXPECT_EQ(seen.title, "提示");
    EXPECT_EQ(seen.content, c.content);
    EXPECT_EQ(seen.cancel, "确定");
    EXPECT_FALSE(seen.uploadVisible);
    EXPECT_FALSE(w->m_pm.FindControl("maskWrap")->IsVisible());
  }
  EXPECT_TRUE(fs::is_empty(out_));
  EXPECT_TRUE(::IsWindow(hwnd_));
}

// A result for a package that is no longer pending (the same package queued
// twice) moves the row once.
TEST_F(RecordsWndTest, ASecondResultForTheSamePackageCountsOnce) {
  AddRecord(Record(1, "E1", 7001, "a.zip", 0));
  AddRecord(Record(1, "E1", 7002, "b.zip", 0));
  CUploadOssRecordsWnd* w = Open();
  ASSERT_NE(w, nullptr);
  CControlUI* row = Row(w, 0);
  UpOssTask b;
  b.examId = 9001;
  b.examNum = 1;
  b.examNo = "E1";
  b.uid = 7002;
  b.fileName = "b.zip";
  b.success = true;
  w->OnUploadDone(b);
  w->OnUploadDone(b);
  EXPECT_EQ(Text(row, "upload_progress"), "1/2");
  EXPECT_EQ(Text(row, "upload_status"), "上传失败");
  EXPECT_EQ(First(row)->GetUserData(), "0");
  ASSERT_EQ(w->PendingRecords().size(), 1u);
  EXPECT_EQ(w->PendingRecords()[0].file_name, "a.zip");

  UpOssTask a = b;
  a.uid = 7001;
  a.fileName = "a.zip";
  w->OnUploadDone(a);
  EXPECT_EQ(Text(row, "upload_progress"), "2/2");
  EXPECT_EQ(Text(row, "upload_status"), "已上传");
}

// The separate uploader reports a session it sent in the console's
// history.ini: opening the window records that session of the open exam as
// uploaded and uses the report up; a report of another exam stays.
TEST_F(RecordsWndTest, TheUploadersReportOfTheOpenExamIsTakenOnce) {
  AddRecord(Record(1, "E1", 7001, "a.zip", 0));
  AddRecord(Record(1, "E1", 7002, "b.zip", 0));
  AddRecord(Record(2, "E2", 7003, "c.zip", 0));
  const std::string history = dir_ + "/history.ini";
  auto report = [&](const char* examId) {
    for (const auto& [key, value] : std::map<std::string, std::string>{
             {"exam_id", examId}, {"upload_flag", "1"}, {"exam_num", "1"}, {"exam_no", "E1"}})
      ASSERT_TRUE(SetIniValue("upload", key, value, history));
  };
  auto keys = [&] {
    std::vector<std::string> values;
    for (const char* key : {"exam_id", "upload_flag", "exam_num", "exam_no"})
      values.push_back(ReadProfileString(history, "upload", key, "<none>"));
    return values;
  };

  report("9002");
  CUploadOssRecordsWnd* w = Open();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(Text(Row(w, 0), "upload_progress"), "0/2");
  EXPECT_EQ(keys(), (std::vector<std::string>{"9002", "1", "1", "E1"}));
  ::PostMessage(hwnd_, WM_CLOSE, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return !::IsWindow(hwnd_); }));

  report(kExamId);
  CLabelUI examRoomLabel;
  examRoomLabel.SetText("上传状态：<c #FF0000>已失败 2</c>");
  w = Open(&examRoomLabel);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(Text(Row(w, 0), "upload_progress"), "2/2");
  EXPECT_EQ(Text(Row(w, 0), "upload_status"), "已上传");
  EXPECT_EQ(Text(Row(w, 1), "upload_progress"), "0/1");
  EXPECT_EQ(Statuses(), (std::map<std::string, int32_t>{{"a.zip", 1}, {"b.zip", 1}, {"c.zip", 0}}));
  ASSERT_EQ(w->PendingRecords().size(), 1u);
  EXPECT_EQ(keys(), (std::vector<std::string>{"", "0", "", ""}));
  EXPECT_EQ(examRoomLabel.GetText(), "上传状态：<c #FCAC34><b>100%</b></c>");
}

// Records the database cannot give (another program holds its file) are not
// shown as none: the teacher is told to try again, and the window goes.
TEST_F(RecordsWndTest, RecordsThatCannotBeReadAreToldAndTheWindowGoes) {
  AddRecord(Record(1, "E1", 7001, "a.zip", 0));
  CDatabase::GetInstance()->Close();
  FileHolder holder(CDatabase::DatabasePath(dir_));
  ASSERT_TRUE(CDatabase::GetInstance()->Open(dir_));
  std::string told;
  WhenShown("CDownloadWnd", [&](HWND, CPaintManagerUI& pm) {
    told = pm.FindControl("msgText")->GetText();
    pm.FindControl("confirmBtn")->Activate();
  });
  auto* w = new CUploadOssRecordsWnd(kExamId, kUploadPath, nullptr);
  w->SetProgramDir(dir_);
  hwnd_ = w->Create(0, "阿里云答案包上传记录", UI_WNDSTYLE_DIALOG, 0);
  ASSERT_NE(hwnd_, 0u);
  ASSERT_TRUE(PumpUntil([&] { return !::IsWindow(hwnd_); }));
  EXPECT_EQ(told, kDatabaseRetryText);
  EXPECT_EQ(FindShown("ExportPacksTipsWnd"), 0u);
}

// The program folder's database on a small disk of its own (a tmpfs), which
// the test fills.
class RecordsOnAFullDiskTest : public UploadWndsTest {
 protected:
  void SetUp() override {
    UploadWndsTest::SetUp();
    CDatabase::GetInstance()->Close();
    disk_ = std::make_unique<SmallDisk>(dir_ + "/database");
    if (!disk_->mounted()) GTEST_SKIP() << "the database folder needs a small disk of its own: " << disk_->error();
    ASSERT_TRUE(CDatabase::GetInstance()->Open(dir_));
  }
  // What is owed is written before the database closes: the next test's
  // database must not take it over.
  void TearDown() override {
    if (disk_ && disk_->mounted()) {
      disk_->MakeRoom();
      EXPECT_TRUE(CDatabase::GetInstance()->WriteOwed());
    }
    UploadWndsTest::TearDown();
    disk_.reset();
  }
  // From here on every write needs room the disk does not have.
  void FillDisk() {
    SmallDisk::FoldJournal(CDatabase::DatabasePath(dir_));
    disk_->Fill();
  }
  std::unique_ptr<SmallDisk> disk_;
};

// Rows and marks the full disk refused are shown as the console has them:
// packages sent while the disk was full count as uploaded, a session whose
// rows are all owed has its row, and its package is pending.
TEST_F(RecordsOnAFullDiskTest, TheWindowShowsTheRowsAndMarksOwed) {
  AddRecord(Record(1, "E1", 7001, "a.zip", 0));
  FillDisk();
  CDatabase* db = CDatabase::GetInstance();
  EXPECT_FALSE(db->InsertUploadReocrd(Record(1, "E1", 7002, "b.zip", 0)));
  EXPECT_FALSE(db->InsertUploadReocrd(Record(2, "E2", 7001, "c.zip", 0)));
  EXPECT_FALSE(db->UpdateUploadRecord(Record(1, "E1", 7001, "a.zip", 0)));
  db->UpdateUploadRecord(Record(1, "E1", 7002, "b.zip", 0));  // its row is owed: the mark goes with it
  ASSERT_EQ(db->Owed().uploads, 3u);

  CUploadOssRecordsWnd* w = Open();
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(List(w)->GetCount(), 2);
  CControlUI* first = Row(w, 0);
  EXPECT_EQ(Text(first, "exam_num"), "1");
  EXPECT_EQ(Text(first, "stu_num"), "2");
  EXPECT_EQ(Text(first, "upload_progress"), "2/2");
  EXPECT_EQ(Text(first, "upload_status"), "已上传");
  EXPECT_EQ(Cell(first, "upload"), nullptr);
  CControlUI* second = Row(w, 1);
  EXPECT_EQ(second->GetUserData(), "E2");
  EXPECT_EQ(Text(second, "upload_progress"), "0/1");
  EXPECT_EQ(Text(second, "upload_status"), "上传失败");
  ASSERT_EQ(w->PendingRecords().size(), 1u);
  EXPECT_EQ(w->PendingRecords()[0].file_name, "c.zip");

  // Its own mark, refused as well, holds for the row and for the next read.
  UpOssTask c;
  c.examId = 9001;
  c.examNum = 2;
  c.examNo = "E2";
  c.uid = 7001;
  c.fileName = "c.zip";
  c.success = true;
  w->OnUploadDone(c);
  EXPECT_EQ(Text(second, "upload_progress"), "1/1");
  EXPECT_EQ(Text(second, "upload_status"), "已上传");
  EXPECT_TRUE(db->GetUploadRecords(kExamId, true).empty());
  EXPECT_GT(db->Owed().uploads, 0u);
}

class ReuploadTest : public UploadWndsTest {
 protected:
  void SetUp() override {
    UploadWndsTest::SetUp();
    COssUpload::Init();
    COssUpload::SetConfig(kBucket, storage_.endpoint(), kKeyId, kSecret);
  }
  void TearDown() override {
    COssUpload::Uninit();
    UploadWndsTest::TearDown();
  }
  StorageServer storage_{kBucket, kKeyId, kSecret};
};

TEST_F(ReuploadTest, UploadAgainQueuesTheSessionAndFinishesItsRow) {
  AddRecord(Record(1, "E1", 7001, "a.zip", 1), "A");
  AddRecord(Record(1, "E1", 7002, "b.zip", 0), "package b");
  AddRecord(Record(1, "E1", 7003, "c.zip", 0, 1), "package c");  // received over the file channel
  CLabelUI examRoomLabel;
  examRoomLabel.SetText("上传状态：<c #FF0000>已失败 2</c>");
  CUploadOssRecordsWnd* w = Open(&examRoomLabel);
  ASSERT_NE(w, nullptr);
  storage_.Delay(300);

  CControlUI* row = Row(w, 0);
  ASSERT_TRUE(Cell(row, "upload")->Activate());
  Pump();
  EXPECT_EQ(row->GetTag(), 1u);
  EXPECT_EQ(Text(row, "upload_status"), "正在上传，请稍后...");
  EXPECT_EQ(Color(row, "upload_status"), kGrey);
  EXPECT_FALSE(Cell(row, "upload")->IsEnabled());
  EXPECT_FALSE(Cell(row, "export")->IsEnabled());

  // Closing is refused while the row is busy.
  TipSeen seen;
  CancelNextTip(&seen);
  w->m_pm.FindControl("closeBtn")->Activate();
  ASSERT_TRUE(PumpUntil([&] { return seen.shown; }));
  EXPECT_EQ(seen.content,
            " <f 2>期中听说考试/第1场 <n>正在上传，请稍后...（若重新上传后出现无法关闭，请在5分钟后再重试）</f>");
  EXPECT_TRUE(::IsWindow(hwnd_));

  ASSERT_TRUE(PumpUntil([&] { return Text(row, "upload_progress") == "3/3"; }));
  EXPECT_EQ(Text(row, "upload_status"), "已上传");
  EXPECT_EQ(Color(row, "upload_status"), kGrey);
  EXPECT_FALSE(First(row)->GetItemAt(4)->IsVisible());
  EXPECT_TRUE(Cell(row, "export_label")->IsVisible());
  EXPECT_EQ(First(row)->GetUserData(), "1");
  EXPECT_EQ(row->GetTag(), 0u);
  EXPECT_EQ(Statuses(), (std::map<std::string, int32_t>{{"a.zip", 1}, {"b.zip", 1}, {"c.zip", 1}}));
  EXPECT_TRUE(w->PendingRecords().empty());
  EXPECT_TRUE(w->m_pm.FindControl("all_reupload")->IsEnabled());
  // Every package goes under the exam's folder and its exam number, the
  // name a retry from the exam room gives it too: one received from the
  // student (whose record names its local path) as well.
  auto objects = storage_.Objects();
  EXPECT_EQ(objects["answer/9001/E1/b.zip"], "package b");
  EXPECT_EQ(objects["answer/9001/E1/c.zip"], "package c");
  EXPECT_EQ(objects.size(), 2u);
  EXPECT_EQ(examRoomLabel.GetText(), "上传状态：<c #FCAC34><b>100%</b></c>");

  // A second result for the finished row changes nothing.
  UpOssTask again;
  again.examId = 9001;
  again.examNum = 1;
  again.examNo = "E1";
  again.uid = 7002;
  again.fileName = "b.zip";
  again.success = true;
  w->OnUploadDone(again);
  EXPECT_EQ(Text(row, "upload_progress"), "3/3");
  EXPECT_EQ(Text(row, "upload_status"), "已上传");

  w->m_pm.FindControl("closeBtn")->Activate();
  ASSERT_TRUE(PumpUntil([&] { return !::IsWindow(hwnd_); }));
}

TEST_F(ReuploadTest, OneFailedUploadLeavesTheRowFailedWithItsSuccessesCounted) {
  AddRecord(Record(1, "E1", 7001, "a.zip", 0), "A");
  AddRecord(Record(1, "E1", 7002, "b.zip", 0), "B");
  AddRecord(Record(1, "E1", 7003, "c.zip", 0), "C");
  CUploadOssRecordsWnd* w = Open();
  ASSERT_NE(w, nullptr);
  storage_.FailNext(1);
  w->m_pm.FindControl("all_reupload")->Activate();
  CControlUI* row = Row(w, 0);
  ASSERT_TRUE(
      PumpUntil([&] { return storage_.Puts().size() == 3 && w->PendingRecords().size() == 1 && row->GetTag() == 0; }));
  Pump();
  EXPECT_EQ(Text(row, "upload_progress"), "2/3");
  EXPECT_EQ(Text(row, "upload_status"), "上传失败");
  EXPECT_EQ(Color(row, "upload_status"), kRed);
  EXPECT_TRUE(Cell(row, "upload")->IsEnabled());
  EXPECT_TRUE(Cell(row, "export")->IsEnabled());
  EXPECT_TRUE(w->m_pm.FindControl("all_reupload")->IsEnabled());
  int uploaded = 0;
  for (auto& [file, status] : Statuses()) uploaded += status;
  EXPECT_EQ(uploaded, 2);
  EXPECT_EQ(storage_.Puts().size(), 3u);  // no retry of its own
}

// Packages that are missing, or whose recorded names would lead out of the
// session's upload folder, are never read: nothing is queued and the
// nothing-to-upload tip shows.
TEST_F(ReuploadTest, PackagesOutsideTheUploadFolderAreNeverUploaded) {
  WriteFile(dir_ + "/upload/9001/outside.zip", "secret 1");
  WriteFile(dir_ + "/upload/9001/E3/sub/x.zip", "secret 2");
  WriteFile(dir_ + "/secret.zip", "secret 3");
  struct Case {
    const char* examNo;
    const char* file;
  };
  const Case cases[] = {{"E1", "missing.zip"}, {"E2", "../outside.zip"}, {"E3", "sub/x.zip"}, {"E4", "link.zip"}};
  for (int i = 0; i < 4; ++i) AddRecord(Record(i + 1, cases[i].examNo, 7001 + i, cases[i].file, 0));
  fs::create_directories(dir_ + "/upload/9001/E4");
  fs::create_symlink(dir_ + "/secret.zip", dir_ + "/upload/9001/E4/link.zip");

  CUploadOssRecordsWnd* w = Open();
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(List(w)->GetCount(), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(cases[i].file);
    TipSeen seen;
    CancelNextTip(&seen);
    ASSERT_TRUE(Cell(Row(w, i), "upload")->Activate());
    ASSERT_TRUE(PumpUntil([&] { return seen.shown; }));
    EXPECT_EQ(seen.content, " <f 2>没有需上传的答案包！</f>");
    EXPECT_EQ(Row(w, i)->GetTag(), 0u);
    EXPECT_TRUE(Cell(Row(w, i), "upload")->IsEnabled());
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(storage_.Puts().empty());
}

// Once the busy marks are cleared the window may close with uploads still
// running; their results then go to the database without the window.
TEST_F(ReuploadTest, AnUploadFinishingAfterTheWindowClosedIsStillRecorded) {
  AddRecord(Record(1, "E1", 7001, "a.zip", 0), "A");
  CUploadOssRecordsWnd* w = Open();
  ASSERT_NE(w, nullptr);
  storage_.Delay(500);
  ASSERT_TRUE(Cell(Row(w, 0), "upload")->Activate());
  Pump();
  CControlUI* closeBtn = w->m_pm.FindControl("closeBtn");
  w->m_pm.SendNotify(closeBtn, DUI_MSGTYPE_TIMER, 1000);  // the five minutes are over
  EXPECT_EQ(Row(w, 0)->GetTag(), 0u);
  closeBtn->Activate();
  ASSERT_TRUE(PumpUntil([&] { return !::IsWindow(hwnd_); }));
  ASSERT_TRUE(PumpUntil([&] { return Statuses()["a.zip"] == 1; }));
  EXPECT_EQ(storage_.Objects().size(), 1u);
}

}  // namespace
}  // namespace uw
