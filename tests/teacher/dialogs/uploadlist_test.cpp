// The upload list: one row per session of the open exam, counted from the
// upload table, and the two requests it makes of the exam-room window
// (retry a session, export the packages not uploaded).
#include "teacher/uploadwnds/uploadlistwnd.h"
#include "tests/teacher/dialogs/support.h"

namespace {

using testsupport::PumpUntil;

UploadData Record(int32_t examId, int32_t session, int32_t uid, int32_t status) {
  // Builds a record whose names follow from its numbers: Record(9001, 3, 1, 1) has exam_no "N3",
  // file "9001_N3_8_1_1.zip" and folder "answer/9001/N3". A status of 1 counts as uploaded and 0
  // as not uploaded.
  UploadData u;
  u.exam_id = examId;
  u.exam_num = session;
  u.exam_no = "N" + std::to_string(session);
  u.uid = uid;
  u.file_name = std::to_string(examId) + "_N" + std::to_string(session) + "_8_" + std::to_string(uid) + "_1.zip";
  u.upload_dir = "answer/" + std::to_string(examId) + "/N" + std::to_string(session);
  u.upload_type = 2;
  u.status = status;
  return u;
}

CControlUI* Sub(CControlUI* row, const char* name) {
  auto* c = static_cast<CContainerUI*>(row->GetInterface("Container"));
  return c ? c->FindSubControl(name) : nullptr;
}

struct RowView {
  // One row as the teacher sees it. The defaulted comparison covers all six fields, so a whole
  // list can be checked with one EXPECT_EQ.
  std::string name, index, progress, status;
  bool none = false, retry = false;
  bool operator==(const RowView&) const = default;
};

std::ostream& operator<<(std::ostream& os, const RowView& r) {
  // Lets GoogleTest print a row in a failure message. The two flags stand side by side as digits,
  // as in "1|1|3/5|已失败|01" for a row that offers a retry.
  return os << r.name << "|" << r.index << "|" << r.progress << "|" << r.status << "|" << r.none << r.retry;
}

RowView ViewOf(CControlUI* row) {
  // The row's own name is the session number as text; the tests expect it to equal the index
  // label.
  return {row->GetName(),
          Sub(row, "indexLab")->GetText(),
          Sub(row, "progressLab")->GetText(),
          Sub(row, "statusLab")->GetText(),
          Sub(row, "noneBtn")->IsVisible(),
          Sub(row, "retryBtn")->IsVisible()};
}

class UploadListTest : public dlgtest::DialogFixture {
 protected:
  void SetUp() override {
    // The base comes first, as it opens the database that the tests fill. The exam id is set
    // before any window is made, because the list shows the records of the exam named there.
    DialogFixture::SetUp();
    g_examIdStr = "9001";
  }
  void TearDown() override {
    g_examIdStr = "";
    DialogFixture::TearDown();
  }
  void Insert(const std::vector<UploadData>& records) {
    // ASSERT_TRUE needs a function that returns void. A failed insert ends this helper and marks
    // the test as failed, but the calling test runs on.
    for (const UploadData& r : records) ASSERT_TRUE(CDatabase::GetInstance()->InsertUploadReocrd(r));
  }
  std::vector<RowView> Rows(CUploadListWnd& w) {
    auto* list = static_cast<CListUI*>(w.m_pm.FindControl("list"));
    std::vector<RowView> rows;
    for (int i = 0; i < list->GetCount(); ++i) rows.push_back(ViewOf(list->GetItemAt(i)));
    return rows;
  }
  // The posts the window made to the exam room, once the owner has them.
  std::vector<std::pair<WPARAM, LPARAM>> PostsAfterPump(size_t n) {
    // The result of the wait is not checked: after a timeout the posts that did arrive are
    // returned, and the caller's comparison shows what is missing.
    PumpUntil([&] { return ownerWnd.posts.size() >= n; });
    return ownerWnd.posts;
  }
};

TEST_F(UploadListTest, CountsEachSessionOverEveryRecordOfTheExam) {
  const std::vector<UploadData> records = {Record(9001, 3, 1, 1), Record(9001, 1, 2, 0), Record(9001, 3, 3, 0),
                                           Record(9001, 3, 4, 1), Record(9001, 1, 5, 1)};
  // Session to {uploaded, total}: session 1 has the states 0 and 1, so 1 of 2; session 3 has 1, 0
  // and 1, so 2 of 3.
  const std::map<int, std::pair<int, int>> expected = {{1, {1, 2}}, {3, {2, 3}}};
  EXPECT_EQ(CUploadListWnd::CountUploads(records), expected);
  EXPECT_TRUE(CUploadListWnd::CountUploads({}).empty());
}

TEST_F(UploadListTest, RowsInSessionOrderWithTheirStates) {
  // Session 3 first in the table; another exam's records are not counted.
  Insert({Record(9001, 3, 1, 1), Record(9001, 3, 2, 1), Record(9001, 1, 3, 1), Record(9001, 1, 4, 0),
          Record(9001, 1, 5, 1), Record(9001, 1, 6, 0), Record(9001, 1, 7, 1), Record(9002, 2, 8, 0)});
  CUploadListWnd w;
  const HWND h = OpenWnd(w, owner);
  ASSERT_NE(h, 0u);
  // Session 1 has the states 1, 0, 1, 0, 1, hence "3/5", failed and with a retry button. Session 3
  // is complete at 2/2 and shows the other button instead.
  const std::vector<RowView> expected = {{"1", "1", "3/5", "已失败", false, true},
                                         {"3", "3", "2/2", "已上传", true, false}};
  EXPECT_EQ(Rows(w), expected);
  EXPECT_TRUE(w.m_pm.FindControl("list")->IsVisible());
  EXPECT_FALSE(w.m_pm.FindControl("emptyCtrl")->IsVisible());
  CloseWnd(h);
}

TEST_F(UploadListTest, NoRecordsShowsTheEmptyPanel) {
  // The table is not empty, but its one record belongs to another exam, so the open exam has no
  // rows.
  Insert({Record(9002, 1, 1, 0)});
  CUploadListWnd w;
  const HWND h = OpenWnd(w, owner);
  ASSERT_NE(h, 0u);
  EXPECT_TRUE(Rows(w).empty());
  EXPECT_FALSE(w.m_pm.FindControl("list")->IsVisible());
  EXPECT_TRUE(w.m_pm.FindControl("emptyCtrl")->IsVisible());
  CloseWnd(h);
}

TEST_F(UploadListTest, ARowRetryAsksTheExamRoomForItsSessionAndStaysOpen) {
  Insert({Record(9001, 1, 1, 1), Record(9001, 2, 2, 0), Record(9001, 2, 3, 1)});
  CUploadListWnd w;
  const HWND h = OpenWnd(w, owner);
  ASSERT_NE(h, 0u);
  auto* list = static_cast<CListUI*>(w.m_pm.FindControl("list"));
  // Row 1 is session 2, as the rows go by session. The message carries the session number, not the
  // row index.
  CControlUI* row2 = list->GetItemAt(1);
  Click(h, Sub(row2, "retryBtn"));
  const auto posts = PostsAfterPump(1);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0], std::make_pair(WPARAM{UploadExamNumRetryCb}, LPARAM{2}));
  // The row changes as soon as the request is made: the state becomes 上传中 and the retry button
  // goes, while the progress stays at 1/2.
  EXPECT_EQ(ViewOf(row2), (RowView{"2", "2", "1/2", "上传中", true, false}));
  EXPECT_TRUE(::IsWindow(h));
  // The row no longer offers a retry: all-retry has nothing left to ask.
  Click(h, w.m_pm.FindControl("allRetryBtn"));
  // Shows that nothing more is sent: the wait must run its full 300 ms without a second post
  // arriving.
  EXPECT_FALSE(PumpUntil([&] { return ownerWnd.posts.size() > 1; }, std::chrono::milliseconds(300)));
  EXPECT_TRUE(::IsWindow(h));
  CloseWnd(h);
}

TEST_F(UploadListTest, AllRetryAsksForEveryFailedSessionInListOrder) {
  Insert({Record(9001, 4, 1, 0), Record(9001, 2, 2, 1), Record(9001, 1, 3, 0), Record(9001, 1, 4, 1)});
  CUploadListWnd w;
  const HWND h = OpenWnd(w, owner);
  ASSERT_NE(h, 0u);
  Click(h, w.m_pm.FindControl("allRetryBtn"));
  const auto posts = PostsAfterPump(2);
  // Session 4 was inserted first, but the requests follow the list: 1, then 4. Session 2 is fully
  // uploaded and is skipped.
  const std::vector<std::pair<WPARAM, LPARAM>> expected = {{UploadExamNumRetryCb, 1}, {UploadExamNumRetryCb, 4}};
  EXPECT_EQ(posts, expected);
  const auto rows = Rows(w);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].status, "上传中");
  EXPECT_EQ(rows[1].status, "已上传");
  EXPECT_EQ(rows[2].status, "上传中");
  EXPECT_TRUE(::IsWindow(h));
  CloseWnd(h);
}

TEST_F(UploadListTest, CloseAndAllOutEndWithOneAndOnlyAllOutPosts) {
  Insert({Record(9001, 1, 1, 0)});
  struct Case {
    const char* button;
    std::vector<std::pair<WPARAM, LPARAM>> posts;
  } cases[] = {
      {"closeBtn", {}},
      {"allOutBtn", {{OutUnUploadZipCb, 0}}},
  };
  for (const Case& c : cases) {
    // The owner window serves both rounds, so the posts of the round before must go first.
    ownerWnd.posts.clear();
    CUploadListWnd w;
    ASSERT_NE(w.CreateWnd(owner), 0u);
    WhenShownClick("upload_list_wnd.xml", c.button);
    EXPECT_EQ(w.ShowModal(), 1u) << c.button;
    PumpUntil([&] { return ownerWnd.posts.size() >= c.posts.size(); });
    // For closeBtn the wait above is over at once, since zero posts are expected. These 100 ms
    // give an unwanted message time to arrive before the comparison.
    PumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(ownerWnd.posts, c.posts) << c.button;
  }
}

}  // namespace
